// The window shell's native file dialogs and the system browser.

import { invokeCommand } from './invoke';

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
  defaultPath?: string;
}

/** The chosen path (or paths with `multiple`), or null when the dialog was cancelled. */
export function openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  return invokeCommand<string | string[] | null>('plugin:dialog|open', { options });
}

/**
 * The chosen path, or null when the dialog was cancelled. `title` names the
 * panel that asks; a bare file name in `defaultPath` opens in the documents
 * folder (else the home folder).
 */
export function saveDialog(options: { title: string; defaultPath?: string; filters?: DialogFilter[] }) {
  return invokeCommand<string | null>('plugin:dialog|save', { options });
}

/** Opens a web or mail address in the system's handler. */
export function openUrl(url: string): Promise<void> {
  return invokeCommand<void>('plugin:opener|open_url', { url });
}
