import { readText, SHELL_KEYS, writeText } from '../ipc/local_storage';
import ko from './catalogues/ko';
import { fillParams } from './particles';

export type Locale = 'ko' | 'en' | 'zh' | 'ja';
export type Catalogue = Record<string, string>;
export type MessageParams = Record<string, string | number>;

export const DEFAULT_LOCALE: Locale = 'ko';

/** The selectable languages, in the selector's order, each named in itself. */
export const LOCALES: ReadonlyArray<{ id: Locale; name: string }> = [
  { id: 'ko', name: '한국어' },
  { id: 'en', name: 'English' },
  { id: 'zh', name: '中文' },
  { id: 'ja', name: '日本語' },
];

/** The tag each language formats dates and times with. */
export const LOCALE_TAGS: Record<Locale, string> = { ko: 'ko-KR', en: 'en-US', ja: 'ja-JP', zh: 'zh-CN' };

/** A time of day in the language's form ("14:05"). */
export function clockTime(ms: number, locale: string): string {
  const tag = isLocale(locale) ? LOCALE_TAGS[locale] : undefined;
  return new Date(ms).toLocaleTimeString(tag, { hour: '2-digit', minute: '2-digit' });
}

/** A month, day, hour and minute in the language's form. */
export function dayAndTime(ms: number, locale: string): string {
  const tag = isLocale(locale) ? LOCALE_TAGS[locale] : undefined;
  return new Date(ms).toLocaleString(tag, {
    month: 'short',
    day: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
  });
}

export function isLocale(value: unknown): value is Locale {
  return value === 'ko' || value === 'en' || value === 'zh' || value === 'ja';
}

const loadedCatalogues = new Map<string, Catalogue>([['ko', ko]]);

const catalogueLoaders: Record<string, () => Promise<{ default: Catalogue }>> = {
  en: () => import('./catalogues/en'),
  zh: () => import('./catalogues/zh'),
  ja: () => import('./catalogues/ja'),
};

/** The stored language when it is one of the four, else Korean. */
export function loadLocale(): Locale {
  const stored = readText(SHELL_KEYS.locale);
  return isLocale(stored) ? stored : DEFAULT_LOCALE;
}

export function saveLocale(code: string): void {
  writeText(SHELL_KEYS.locale, code);
}

/**
 * Loads a language's catalogue once. Never rejects: a failed load leaves the
 * Korean texts in place and is tried again at the next request.
 */
export async function loadMessages(code: string): Promise<void> {
  if (loadedCatalogues.has(code)) return;
  const loader = catalogueLoaders[code];
  if (!loader) return;
  try {
    loadedCatalogues.set(code, (await loader()).default);
  } catch {
    // Lookups for this language fall back to Korean.
  }
}

export function messagesOf(code: string): Catalogue {
  return loadedCatalogues.get(code) ?? ko;
}

/**
 * The text of a key in a language, falling back to Korean and then to the key
 * itself. Parameters replace their "{name}" placeholders literally, one after
 * another in the order given.
 */
export function translate(code: string, key: string, params?: MessageParams): string {
  return fillParams(code, messagesOf(code)[key] ?? ko[key] ?? key, params);
}

export function forgetLoadedCataloguesForTests(): void {
  for (const code of [...loadedCatalogues.keys()]) if (code !== 'ko') loadedCatalogues.delete(code);
}
