import { PagePlaceholder } from '../components/PagePlaceholder';

export function InstallPage() {
  return <PagePlaceholder eyebrow="ИЗОЛИРОВАННЫЙ ПРОФИЛЬ" title="Установка" />;
}
