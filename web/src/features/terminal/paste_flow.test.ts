// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import {
  FAILED_MS,
  firstUploadHintDue,
  imageExtension,
  pasteClipboardImage,
  pasteEventFile,
  pasteEventImage,
  type ImagePaste,
  type PastedImage,
} from './paste_flow';

function paste(opts: {
  serverId?: string | null;
  clipboard?: () => Promise<string | null>;
  bytes?: () => Promise<string>;
  web?: PastedImage | null;
}) {
  const typed: string[] = [];
  const notices: Array<[string, number, Record<string, string> | undefined]> = [];
  const p: ImagePaste = {
    serverId: opts.serverId ?? null,
    uploadClipboardImage: vi.fn(opts.clipboard ?? (async () => null)),
    uploadImageBytes: vi.fn(opts.bytes ?? (async () => '/stored.png')),
    webClipboardImage: async () => opts.web ?? null,
    typePath: (path) => typed.push(path),
    notice: (key, ms, params) => notices.push([key, ms, params]),
    afterUpload: vi.fn(),
  };
  return { p, typed, notices };
}

describe('pasteClipboardImage', () => {
  it.each([
    {
      name: 'the system clipboard image is stored and its path typed',
      clipboard: async () => '/home/dev/.corvella/pastes/paste-1.png',
      handled: true,
      typed: ['/home/dev/.corvella/pastes/paste-1.png'],
      last: undefined,
    },
    {
      name: 'a failed store shows its error and types nothing',
      clipboard: async () => {
        throw new Error('server not found');
      },
      handled: true,
      typed: [],
      last: ['paste.failed', FAILED_MS, { err: 'server not found' }],
    },
    {
      name: 'no image anywhere leaves the paste to the text',
      clipboard: async () => null,
      handled: false,
      typed: [],
      last: undefined,
    },
  ])('$name', async ({ clipboard, handled, typed, last }) => {
    const t = paste({ serverId: 's1', clipboard });
    expect(await pasteClipboardImage(t.p)).toBe(handled);
    expect(t.typed).toEqual(typed);
    expect(t.notices.at(-1)).toEqual(last);
    expect(t.p.uploadClipboardImage).toHaveBeenCalledWith('s1');
    expect(t.p.afterUpload).toHaveBeenCalledTimes(typed.length);
  });

  it('falls back to the web clipboard image and sends its bytes with the extension', async () => {
    const t = paste({ web: { bytes: new Uint8Array([1, 2, 3]), ext: 'webp' } });
    expect(await pasteClipboardImage(t.p)).toBe(true);
    expect(t.p.uploadImageBytes).toHaveBeenCalledWith('AQID', 'webp', null);
    expect(t.notices[0]).toEqual(['paste.uploading', 0, undefined]);
    expect(t.typed).toEqual(['/stored.png']);
  });

  it('a failed byte upload shows the failure and types nothing', async () => {
    const t = paste({
      web: { bytes: new Uint8Array([0]), ext: 'png' },
      bytes: async () => {
        throw new Error('write remote failed: gone');
      },
    });
    expect(await pasteClipboardImage(t.p)).toBe(true);
    expect(t.typed).toEqual([]);
    expect(t.notices.at(-1)).toEqual(['paste.failed', FAILED_MS, { err: 'write remote failed: gone' }]);
    expect(t.p.afterUpload).not.toHaveBeenCalled();
  });
});

/** A paste event's data with the given text and items. */
function transfer(text: string, items: Array<{ kind: string; type: string; file?: File }>): DataTransfer {
  return {
    getData: (type: string) => (type === 'text/plain' ? text : ''),
    items: items.map((i) => ({ kind: i.kind, type: i.type, getAsFile: () => i.file ?? null })),
  } as unknown as DataTransfer;
}

describe('pasteEventImage', () => {
  const png = new File([new Uint8Array([9])], 'x.png', { type: 'image/png' });
  it.each([
    {
      name: 'an image with no text',
      text: '',
      items: [{ kind: 'file', type: 'image/png', file: png }],
      image: true,
    },
    {
      name: 'an image with blank text',
      text: ' \n',
      items: [{ kind: 'file', type: 'image/png', file: png }],
      image: true,
    },
    {
      name: 'text beside an image pastes the text',
      text: 'hi',
      items: [{ kind: 'file', type: 'image/png', file: png }],
      image: false,
    },
    {
      name: 'a file that is not an image',
      text: '',
      items: [{ kind: 'file', type: 'text/plain' }],
      image: false,
    },
    { name: 'no items', text: '', items: [], image: false },
  ])('$name', ({ text, items, image }) => {
    expect(pasteEventImage(transfer(text, items)) !== null).toBe(image);
  });
  it('answers null without data', () => expect(pasteEventImage(null)).toBeNull());

  it('sends the file bytes with the extension of its type', async () => {
    const t = paste({ serverId: 's2' });
    await pasteEventFile(t.p, new File([new Uint8Array([104, 105])], 'a', { type: 'image/jpeg' }));
    expect(t.p.uploadImageBytes).toHaveBeenCalledWith('aGk=', 'jpeg', 's2');
    expect(t.typed).toEqual(['/stored.png']);
  });
});

describe('imageExtension', () => {
  it.each([
    ['image/png', 'png'],
    ['image/svg+xml', 'svg+xml'],
    ['image/', 'png'],
    ['', 'png'],
  ])('%s → %s', (type, ext) => expect(imageExtension(type)).toBe(ext));
});

describe('firstUploadHintDue', () => {
  it('is due once per profile, and when storage fails', () => {
    const kept = new Map<string, string>();
    const storage = {
      getItem: (k: string) => kept.get(k) ?? null,
      setItem: (k: string, v: string) => void kept.set(k, v),
    };
    expect(firstUploadHintDue(storage)).toBe(true);
    expect(firstUploadHintDue(storage)).toBe(false);
    const broken = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {},
    };
    expect(firstUploadHintDue(broken)).toBe(true);
  });
});
