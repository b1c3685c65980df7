// A small Markdown renderer for the work report: headings, bullet lists,
// bold and code runs, paragraphs. It builds React elements, never HTML
// text, since titles and answers come from files on servers.

import type { ReactNode } from 'react';

/** `**bold**` and `` `code` `` runs of one line; anything else stays text. */
export function inlineRuns(line: string): ReactNode[] {
  const out: ReactNode[] = [];
  const pattern = /\*\*(.+?)\*\*|`([^`]+)`/g;
  let at = 0;
  for (const m of line.matchAll(pattern)) {
    const start = m.index ?? 0;
    if (start > at) out.push(line.slice(at, start));
    out.push(m[1] !== undefined ? <strong key={start}>{m[1]}</strong> : <code key={start}>{m[2]}</code>);
    at = start + m[0].length;
  }
  if (at < line.length) out.push(line.slice(at));
  return out;
}

export function MarkdownView({ text }: { text: string }) {
  const blocks: ReactNode[] = [];
  let list: string[] = [];
  let para: string[] = [];
  const flush = () => {
    if (list.length > 0) {
      blocks.push(
        <ul key={blocks.length}>
          {list.map((item, i) => (
            <li key={i}>{inlineRuns(item)}</li>
          ))}
        </ul>,
      );
      list = [];
    }
    if (para.length > 0) {
      blocks.push(<p key={blocks.length}>{inlineRuns(para.join(' '))}</p>);
      para = [];
    }
  };
  for (const line of text.split('\n')) {
    const heading = /^(#{1,3}) (.*)$/.exec(line);
    if (heading) {
      flush();
      const body = inlineRuns(heading[2]);
      const key = blocks.length;
      blocks.push(
        heading[1].length === 1 ? (
          <h1 key={key}>{body}</h1>
        ) : heading[1].length === 2 ? (
          <h2 key={key}>{body}</h2>
        ) : (
          <h3 key={key}>{body}</h3>
        ),
      );
    } else if (line.startsWith('- ')) {
      if (para.length > 0) flush();
      list.push(line.slice(2));
    } else if (line.trim() === '') flush();
    else {
      if (list.length > 0) flush();
      para.push(line);
    }
  }
  flush();
  return <div className="report-page">{blocks}</div>;
}
