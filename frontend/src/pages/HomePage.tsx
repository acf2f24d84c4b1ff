import { PagePlaceholder } from '../components/PagePlaceholder';

export function HomePage() {
  return <PagePlaceholder eyebrow="МЕХАНИЧЕСКАЯ ЭРА / СЕЗОН 01" title="Главная" />;
}
