// Images pasted into a pane: the clipboard's image is stored on the pane's
// computer (its saved server's paste folder, or this PC's) by the backend,
// and the stored path is typed into the pane for the program there to
// read. Text pastes are left to the pane.

import { bytesToBase64 } from '../../ipc/base64';

export interface ImagePaste {
  /** The pane's saved server, or null for a pane whose images stay on this PC. */
  serverId: string | null;
  uploadClipboardImage(serverId: string | null): Promise<string | null>;
  uploadImageBytes(b64: string, ext: string, serverId: string | null): Promise<string>;
  /** The web clipboard's first image, when the page may read it. */
  webClipboardImage(): Promise<PastedImage | null>;
  typePath(path: string): void;
  notice(key: string, ms: number, params?: Record<string, string>): void;
  afterUpload(): void;
}

export interface PastedImage {
  bytes: Uint8Array;
  ext: string;
}

export const NOTICE_MS = 2600;
export const FAILED_MS = 4500;

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

/** A MIME type's subtype as a file extension: "image/png" → "png"; "png" when there is none. */
export function imageExtension(type: string): string {
  const slash = type.indexOf('/');
  const sub = slash >= 0 ? type.slice(slash + 1) : '';
  return sub || 'png';
}

/** Text that pastes nothing: empty or white space only. */
export const blankText = (text: string) => text.trim() === '';

async function sendBytes(p: ImagePaste, image: PastedImage): Promise<void> {
  p.notice('paste.uploading', 0);
  try {
    const path = await p.uploadImageBytes(bytesToBase64(image.bytes), image.ext, p.serverId);
    p.typePath(path);
    p.afterUpload();
  } catch (err) {
    p.notice('paste.failed', FAILED_MS, { err: errorText(err) });
  }
}

/**
 * The paste key's image branch: the system clipboard's image first, then
 * the web clipboard's. True when an image was found (stored or failed),
 * false when there was none and the text paste goes on.
 */
export async function pasteClipboardImage(p: ImagePaste): Promise<boolean> {
  let path: string | null;
  try {
    path = await p.uploadClipboardImage(p.serverId);
  } catch (err) {
    p.notice('paste.failed', FAILED_MS, { err: errorText(err) });
    return true;
  }
  if (path !== null) {
    p.typePath(path);
    p.afterUpload();
    return true;
  }
  const image = await p.webClipboardImage().catch(() => null);
  if (!image) return false;
  await sendBytes(p, image);
  return true;
}

/** The image of a paste event whose text is blank; null for any other paste. */
export function pasteEventImage(data: DataTransfer | null): File | null {
  if (!data || !blankText(data.getData('text/plain'))) return null;
  for (const item of Array.from(data.items)) {
    if (item.kind === 'file' && item.type.startsWith('image/')) return item.getAsFile();
  }
  return null;
}

/** A paste event's image, stored and typed like the paste key's. */
export async function pasteEventFile(p: ImagePaste, file: File): Promise<void> {
  const bytes = new Uint8Array(await file.arrayBuffer());
  await sendBytes(p, { bytes, ext: imageExtension(file.type) });
}

/** The web clipboard's first image, read only where the page was granted the clipboard. */
export async function readWebClipboardImage(): Promise<PastedImage | null> {
  try {
    const state = await navigator.permissions.query({ name: 'clipboard-read' as PermissionName });
    if (state.state !== 'granted') return null;
    for (const item of await navigator.clipboard.read()) {
      const type = item.types.find((t) => t.startsWith('image/'));
      if (!type) continue;
      const blob = await item.getType(type);
      return { bytes: new Uint8Array(await blob.arrayBuffer()), ext: imageExtension(type) };
    }
  } catch {
    // An unreadable clipboard holds no image for us.
  }
  return null;
}

const HINT_KEY = 'corvella.pasteUploadHintSeen';

/** Whether the first-upload hint is due, marking it shown; due too when storage fails. */
export function firstUploadHintDue(storage: Pick<Storage, 'getItem' | 'setItem'> = localStorage): boolean {
  try {
    const seen = storage.getItem(HINT_KEY) === '1';
    storage.setItem(HINT_KEY, '1');
    return !seen;
  } catch {
    return true;
  }
}
