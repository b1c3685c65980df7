import { useState } from 'react';
import { useTranslate } from '../../ui/use_translate';
import { filterGuide, splitFirstMatch, splitKeys } from './guide';
import { asSeen } from '../../ui/shown_text';

function Text({ text, query }: { text: string; query: string }) {
  if (query.trim()) {
    const parts = splitFirstMatch(text, query);
    if (!parts) return <>{text}</>;
    return (
      <>
        {parts[0]}
        <mark>{parts[1]}</mark>
        {parts[2]}
      </>
    );
  }
  return (
    <>
      {splitKeys(text).map((part, i) =>
        part.key ? <kbd key={i}>{part.text}</kbd> : <span key={i}>{part.text}</span>,
      )}
    </>
  );
}

export function GuideSection() {
  const t = useTranslate();
  const [query, setQuery] = useState('');
  const groups = filterGuide(query, t);
  const count = groups.reduce((n, g) => n + g.cards.length, 0);
  return (
    <>
      <div className="set-search guide-search">
        <input
          className="set-text"
          value={query}
          placeholder={t('guide.searchPh')}
          onChange={(e) => setQuery(e.target.value)}
        />
        {query && (
          <button type="button" className="btn clear" onClick={() => setQuery('')}>
            ×
          </button>
        )}
      </div>
      {query.trim() && (
        <p className="guide-count">{count ? t('guide.results', { n: count }) : t('guide.noResults')}</p>
      )}
      {groups.map((group) => (
        <section className="guide-group" key={group.title}>
          <h3 className="set-heading">
            {asSeen(group.title)} <span className="guide-n">{group.cards.length}</span>
          </h3>
          {group.cards.map((card) => (
            <div className="guide-card" key={card.title}>
              <h4>
                <Text text={card.title} query={query} />
              </h4>
              <p>
                <Text text={card.body} query={query} />
              </p>
            </div>
          ))}
        </section>
      ))}
    </>
  );
}
