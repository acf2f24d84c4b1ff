interface PagePlaceholderProps {
  eyebrow: string;
  title: string;
}

/** Stands in for a page whose content is not built yet. */
export function PagePlaceholder({ eyebrow, title }: PagePlaceholderProps) {
  return (
    <div className="standard-page">
      <div className="page-title">
        <div>
          <span className="eyebrow">{eyebrow}</span>
          <h1>{title}</h1>
          <p>Раздел появится в следующей версии лаунчера.</p>
        </div>
      </div>
    </div>
  );
}
