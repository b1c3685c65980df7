// Korean particles after a value filled into a text. A Korean text writes
// both forms where a value meets a particle ("{name}이(가)", "{to}(으)로"),
// and the value's last sound chooses one: 이/은/을/과/으로 after a final
// consonant, 가/는/를/와/로 after a vowel, and 로 also after ㄹ. A value whose
// reading is not known here (a Latin word, a Chinese character, a symbol)
// keeps both forms.

import { choosePlurals } from './plural';
import type { MessageParams } from './translate';

/** How a value's reading ends: a vowel, the consonant ㄹ, another consonant, or not known. */
export type FinalSound = 'vowel' | 'rieul' | 'consonant' | undefined;

// The sounds the Sino-Korean digits end in: 영 일 이 삼 사 오 육 칠 팔 구.
const DIGIT_ENDS: FinalSound[] = [
  'consonant',
  'rieul',
  'vowel',
  'consonant',
  'vowel',
  'vowel',
  'consonant',
  'rieul',
  'rieul',
  'vowel',
];
// The place words a number ending in zeros ends in: 십 백 천, then per four places 만 억 조 경.
const TENS_ENDS: FinalSound[] = ['consonant', 'consonant', 'consonant'];
const MYRIAD_ENDS: FinalSound[] = ['consonant', 'consonant', 'vowel', 'consonant'];
function numberEnd(digits: string): FinalSound {
  const trimmed = digits.replace(/^0+/, '');
  if (trimmed === '') return 'consonant';
  const zeros = trimmed.length - trimmed.replace(/0+$/, '').length;
  if (zeros === 0) return DIGIT_ENDS[Number(trimmed[trimmed.length - 1])];
  if (zeros < 4) return TENS_ENDS[zeros - 1];
  return MYRIAD_ENDS[Math.floor(zeros / 4) - 1] ?? undefined;
}

/** How the reading of `value` ends, from its last letter or number. */
export function finalSound(value: string): FinalSound {
  const last = /(?:\d+|\p{L})(?=[^\p{L}\p{N}]*$)/u.exec(value)?.[0];
  if (!last) return undefined;
  const code = last.codePointAt(last.length - 1) ?? 0;
  if (code >= 0xac00 && code <= 0xd7a3) {
    const tail = (code - 0xac00) % 28;
    return tail === 0 ? 'vowel' : tail === 8 ? 'rieul' : 'consonant';
  }
  if (/^\d+$/.test(last)) return numberEnd(last);
  return undefined;
}

// Each written pair, and its form after a consonant and after a vowel; ㄹ
// takes the vowel's form only for 로.
const PARTICLES: Record<string, [string, string]> = {
  '이(가)': ['이', '가'],
  '가(이)': ['이', '가'],
  '은(는)': ['은', '는'],
  '는(은)': ['은', '는'],
  '을(를)': ['을', '를'],
  '를(을)': ['을', '를'],
  '과(와)': ['과', '와'],
  '와(과)': ['과', '와'],
  '(으)로': ['으로', '로'],
};
const PAIR = Object.keys(PARTICLES)
  .map((p) => p.replace(/[()]/g, '\\$&'))
  .join('|');

/** The particle `pair` ("이(가)", "(으)로") in the form the value before it takes. */
export function particleAfter(value: string, pair: string): string {
  const forms = PARTICLES[pair];
  const sound = finalSound(value);
  if (!forms || !sound) return pair;
  if (sound === 'vowel' || (sound === 'rieul' && pair === '(으)로')) return forms[1];
  return forms[0];
}

/**
 * A text with its "{name}" placeholders filled, one parameter after another
 * in the order given; in Korean a particle pair right after a placeholder
 * takes the form its value needs.
 */
export function fillParams(locale: string, text: string, params?: MessageParams): string {
  if (!params) return text;
  let out = choosePlurals(locale, text, params);
  for (const [name, raw] of Object.entries(params)) {
    const value = String(raw);
    const placeholder = `{${name}}`;
    if (locale !== 'ko' || !out.includes(placeholder)) {
      out = out.split(placeholder).join(value);
      continue;
    }
    const at = new RegExp(`\\{${name.replace(/[^\w]/g, '\\$&')}\\}(${PAIR})?`, 'g');
    out = out.replace(at, (_m, pair?: string) => value + (pair ? particleAfter(value, pair) : ''));
  }
  return out;
}
