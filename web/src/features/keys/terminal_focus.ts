import { useEffect, useState } from 'react';

const inTerminal = () => document.hasFocus() && !!document.activeElement?.closest('.xterm');

/** Whether the keyboard focus is inside a terminal; kept while the window has no focus. */
export function useTerminalFocus(): boolean {
  const [flag, setFlag] = useState(inTerminal);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const update = () => {
      clearTimeout(timer);
      // Focus moves as out-then-in: the answer is read once both have happened.
      timer = setTimeout(() => {
        if (document.hasFocus()) setFlag(inTerminal());
      }, 0);
    };
    document.addEventListener('focusin', update);
    document.addEventListener('focusout', update);
    return () => {
      clearTimeout(timer);
      document.removeEventListener('focusin', update);
      document.removeEventListener('focusout', update);
    };
  }, []);
  return flag;
}
