// The backend names a link's failures by stable texts: "peer.err.", a code
// and "|" before each argument. The window shows them in its own language;
// anything else, and a code this page has no text for, is shown as it came.

import { choosePlurals } from '../../i18n/plural';
import { translate } from '../../i18n/translate';

const PEER_ERROR = /^peer\.err\.[A-Za-z0-9]+(\|[\s\S]*)?$/;

/** The text of an error object, else the value as text. */
export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

/** The localized message of a failure of the peer links. */
export function peerErrorText(error: unknown, locale: string): string {
  const message = errorMessage(error);
  if (!PEER_ERROR.test(message)) return message;
  const bar = message.indexOf('|');
  const key = bar < 0 ? message : message.slice(0, bar);
  const args = bar < 0 ? '' : message.slice(bar + 1);
  const text = translate(locale, key);
  if (text === key) return message;
  let a: string;
  let b = '';
  if (/\{b[},]/.test(text)) {
    const split = args.indexOf('|');
    a = split < 0 ? args : args.slice(0, split);
    b = split < 0 ? '' : args.slice(split + 1);
  } else {
    // The argument may itself be a failure of the other PC, named the same way.
    a = peerErrorText(args, locale);
  }
  // A count in "{b}" takes the language's form for it first; then both
  // places are filled at once, so an argument that reads "{b}" stays as it is.
  return choosePlurals(locale, text, b === '' ? {} : { b }).replace(/\{([ab])\}/g, (_, name: string) =>
    name === 'a' ? a : b,
  );
}
