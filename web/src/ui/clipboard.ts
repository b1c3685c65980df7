import { shellReadText, shellWriteText } from '../ipc/shell_clipboard';

/** Copies text to the system clipboard; never fails (a failed copy does nothing). */
export async function copyText(text: string): Promise<void> {
  if (!text) return;
  try {
    await shellWriteText(text);
  } catch {
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      // Neither the desktop shell nor the page could write: nothing is copied.
    }
  }
}

/** The clipboard's text, or "" when nothing could be read. */
export async function readClipboardText(): Promise<string> {
  try {
    return (await shellReadText()) ?? '';
  } catch {
    try {
      return await navigator.clipboard.readText();
    } catch {
      return '';
    }
  }
}
