import { useCallback } from 'react';
import { useStore } from '../store/main_access';
import { translate, type MessageParams } from '../i18n/translate';

/** A translation function in the store's language; a new one only when the language changes. */
export function useTranslate(): (key: string, params?: MessageParams) => string {
  const locale = useStore((s) => s.locale);
  return useCallback((key: string, params?: MessageParams) => translate(locale, key, params), [locale]);
}
