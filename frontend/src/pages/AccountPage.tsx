import { PagePlaceholder } from '../components/PagePlaceholder';

export function AccountPage() {
  return <PagePlaceholder eyebrow="ПРОФИЛЬ ИГРОКА" title="Аккаунт" />;
}
