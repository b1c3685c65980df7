// The one-line name field of the file window and the Files view.

import { useRef, useState } from 'react';

/**
 * A one-line field for a name: Enter commits, Escape cancels, and leaving it
 * commits or cancels as `blurCommits` says; only the first of these counts.
 */
export function InlineField(props: {
  initial: string;
  hint?: string;
  blurCommits: boolean;
  commit: (text: string) => void;
  cancel: () => void;
}) {
  const [text, setText] = useState(props.initial);
  const settled = useRef(false);
  const settle = (run: () => void) => {
    if (settled.current) return;
    settled.current = true;
    run();
  };
  return (
    <input
      className="sftp-inline"
      autoFocus
      placeholder={props.hint}
      aria-label={props.hint}
      value={text}
      onChange={(e) => setText(e.target.value)}
      onClick={(e) => e.stopPropagation()}
      onPointerDown={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === 'Enter') settle(() => props.commit(text));
        else if (e.key === 'Escape') settle(props.cancel);
      }}
      onBlur={() => settle(props.blurCommits ? () => props.commit(text) : props.cancel)}
    />
  );
}
