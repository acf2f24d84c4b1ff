import { Blocks, Download, FileText, Gauge, Settings, User, type LucideIcon } from 'lucide-react';

export interface NavItem {
  path: string;
  label: string;
  icon: LucideIcon;
}

export const navItems: readonly NavItem[] = [
  { path: '/', label: 'Главная', icon: Gauge },
  { path: '/install', label: 'Установка', icon: Download },
  { path: '/mods', label: 'Модификации', icon: Blocks },
  { path: '/account', label: 'Аккаунт', icon: User },
  { path: '/logs', label: 'Логи', icon: FileText },
  { path: '/settings', label: 'Настройки', icon: Settings },
];
