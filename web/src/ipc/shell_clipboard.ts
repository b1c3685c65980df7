import { invokeCommand } from './invoke';

/** The system clipboard through the desktop shell; null when it holds no text. */
export function shellReadText(): Promise<string | null> {
  return invokeCommand<string | null>('plugin:clipboard-manager|read_text');
}

export function shellWriteText(text: string): Promise<void> {
  return invokeCommand<void>('plugin:clipboard-manager|write_text', { text });
}
