import { PagePlaceholder } from '../components/PagePlaceholder';

export function SettingsPage() {
  return <PagePlaceholder eyebrow="ПРОИЗВОДИТЕЛЬНОСТЬ И ПРОФИЛЬ" title="Настройки" />;
}
