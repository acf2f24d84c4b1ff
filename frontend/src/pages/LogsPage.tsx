import { PagePlaceholder } from '../components/PagePlaceholder';

export function LogsPage() {
  return <PagePlaceholder eyebrow="ДИАГНОСТИКА БЕЗ СЕКРЕТОВ" title="Логи" />;
}
