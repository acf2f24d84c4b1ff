import { PagePlaceholder } from '../components/PagePlaceholder';

export function ModsPage() {
  return <PagePlaceholder eyebrow="КОНТРОЛЬ СБОРКИ" title="Модификации" />;
}
