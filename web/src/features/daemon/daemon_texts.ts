// The background-session card's own texts in the four languages, kept with
// the feature; `daemonText` falls back to Korean like the shared catalogues.

import type { Locale, MessageParams } from '../../i18n/translate';

const TEXTS: Record<Locale, Record<string, string>> = {
  ko: {
    'daemon.card.title': '아직 실행 중인 세션',
    'daemon.card.cancel': '취소',
    'daemon.card.unknownFolder': '알 수 없는 폴더',
    'daemon.card.takeBack': '가져오기',
    'daemon.card.end': '종료',
    'daemon.age.now': '방금',
    'daemon.age.minutes': '{n}분 전',
    'daemon.age.hours': '{n}시간 전',
    'daemon.age.days': '{n}일 전',
  },
  en: {
    'daemon.card.title': 'Sessions still running',
    'daemon.card.cancel': 'Cancel',
    'daemon.card.unknownFolder': 'unknown folder',
    'daemon.card.takeBack': 'Take back',
    'daemon.card.end': 'End',
    'daemon.age.now': 'just now',
    'daemon.age.minutes': '{n}m ago',
    'daemon.age.hours': '{n}h ago',
    'daemon.age.days': '{n}d ago',
  },
  ja: {
    'daemon.card.title': 'まだ実行中のセッション',
    'daemon.card.cancel': 'キャンセル',
    'daemon.card.unknownFolder': '不明なフォルダー',
    'daemon.card.takeBack': '取り戻す',
    'daemon.card.end': '終了',
    'daemon.age.now': 'たった今',
    'daemon.age.minutes': '{n}分前',
    'daemon.age.hours': '{n}時間前',
    'daemon.age.days': '{n}日前',
  },
  zh: {
    'daemon.card.title': '仍在运行的会话',
    'daemon.card.cancel': '取消',
    'daemon.card.unknownFolder': '未知文件夹',
    'daemon.card.takeBack': '取回',
    'daemon.card.end': '结束',
    'daemon.age.now': '刚刚',
    'daemon.age.minutes': '{n}分钟前',
    'daemon.age.hours': '{n}小时前',
    'daemon.age.days': '{n}天前',
  },
};

export function daemonText(locale: Locale, key: string, params?: MessageParams): string {
  let text = TEXTS[locale]?.[key] ?? TEXTS.ko[key] ?? key;
  if (params)
    for (const [name, value] of Object.entries(params)) text = text.split(`{${name}}`).join(String(value));
  return text;
}

/** Every key of a language, for the completeness test. */
export function daemonTextKeys(locale: Locale): string[] {
  return Object.keys(TEXTS[locale]);
}
