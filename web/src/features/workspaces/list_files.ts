// Export and import files of saved lists (projects, recipes): the file
// dialogs, the read and write, the check of what a file would run, and the
// toasts. A file that cannot be read or used changes nothing.

import { backendApi } from '../../ipc/backend_api';
import { openDialog, saveDialog } from '../../ipc/shell_dialogs';
import type { ToastVariant } from '../../store/types';
import { askConfirm } from '../../ui/question_cards';

export interface FileFlowDeps {
  toast(text: string, ms: number, variant: ToastVariant): void;
  confirm(text: string, details: string): Promise<boolean>;
  /** `title`: the panel that exports, as the dialog's title. */
  pickSave(defaultPath: string, title: string): Promise<string | null>;
  pickOpen(): Promise<string | null>;
  read(path: string): Promise<string>;
  write(path: string, text: string): Promise<unknown>;
}

const JSON_FILTER = [{ name: 'JSON', extensions: ['json'] }];
const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

export const pageFileDeps: FileFlowDeps = {
  toast: () => {},
  confirm: (text, details) => askConfirm(text, details),
  pickSave: (defaultPath, title) => saveDialog({ title, defaultPath, filters: JSON_FILTER }),
  pickOpen: async () => {
    const picked = await openDialog({ multiple: false, filters: JSON_FILTER });
    return Array.isArray(picked) ? (picked[0] ?? null) : picked;
  },
  read: (path) => backendApi.readTextFile(path),
  write: (path, text) => backendApi.saveTextFile(path, text),
};

/** Today's UTC date as YYYY-MM-DD, for proposed file names. */
export const utcDay = (now = new Date()) => now.toISOString().slice(0, 10);

/** The commands a file would type, one per line, every one of them and each whole. */
export const commandList = (commands: readonly string[]) => commands.map((c) => `• ${c}`).join('\n');

export async function exportListFile(
  deps: FileFlowDeps,
  file: { name: string; title: string; content: unknown; done: string },
): Promise<void> {
  const path = await deps.pickSave(file.name, file.title);
  if (!path) return;
  try {
    await deps.write(path, JSON.stringify(file.content, null, 2));
    deps.toast(file.done, 5000, 'success');
  } catch (err) {
    deps.toast(errorText(err), 6000, 'warn');
  }
}

export interface ImportPlan<T> {
  parse(content: string): { items: T[] } | { error: string };
  commands(items: T[]): string[];
  /** The question above the command list, for this many items. */
  question(items: T[], commands: string[]): string;
  merge(items: T[]): Promise<void>;
  done(items: T[]): string;
}

/** Answers the number of items imported (0 when nothing was). */
export async function importListFile<T>(deps: FileFlowDeps, plan: ImportPlan<T>): Promise<number> {
  const path = await deps.pickOpen();
  if (!path) return 0;
  let content: string;
  try {
    content = await deps.read(path);
  } catch (err) {
    deps.toast(errorText(err), 6000, 'warn');
    return 0;
  }
  const parsed = plan.parse(content);
  if ('error' in parsed) {
    deps.toast(parsed.error, 6000, 'warn');
    return 0;
  }
  const commands = plan.commands(parsed.items);
  if (commands.length && !(await deps.confirm(plan.question(parsed.items, commands), commandList(commands))))
    return 0;
  try {
    await plan.merge(parsed.items);
  } catch (err) {
    deps.toast(errorText(err), 6000, 'warn');
    return 0;
  }
  deps.toast(plan.done(parsed.items), 5000, 'success');
  return parsed.items.length;
}
