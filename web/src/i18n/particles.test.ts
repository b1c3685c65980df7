import { describe, expect, test } from 'vitest';
import { fillParams, finalSound, particleAfter } from './particles';

// A reader of numbers in Sino-Korean words, independent of the rule: the
// sound a number's reading ends in is its last syllable's final consonant.
const DIGITS = ['', '일', '이', '삼', '사', '오', '육', '칠', '팔', '구'];
const PLACES = ['', '십', '백', '천'];
const MYRIADS = ['', '만', '억', '조', '경'];
function readNumber(n: bigint): string {
  if (n === 0n) return '영';
  let out = '';
  for (let group = 0; n > 0n; group++, n /= 10000n) {
    const part = Number(n % 10000n);
    if (part === 0) continue;
    let words = '';
    for (let place = 3; place >= 0; place--) {
      const d = Math.floor(part / 10 ** place) % 10;
      if (d) words += (d === 1 && place > 0 ? '' : DIGITS[d]) + PLACES[place];
    }
    out = words + MYRIADS[group] + out;
  }
  return out;
}
const soundOf = (syllable: string) => {
  const tail = ((syllable.codePointAt(0) ?? 0) - 0xac00) % 28;
  return tail === 0 ? 'vowel' : tail === 8 ? 'rieul' : 'consonant';
};

describe('Korean particles', () => {
  test('every Hangul syllable by its final consonant', () => {
    const wrong: string[] = [];
    for (let c = 0xac00; c <= 0xd7a3; c++) {
      const s = String.fromCodePoint(c);
      if (finalSound(`x${s}`) !== soundOf(s)) wrong.push(s);
    }
    expect(wrong).toEqual([]);
  });

  test('every number up to 100000, and each power of ten, by how it is read', () => {
    const numbers = [...Array(100001).keys()].map(BigInt);
    for (let p = 0n; p < 20n; p++) numbers.push(10n ** p, 5n * 10n ** p, 12n * 10n ** p);
    const wrong = numbers.filter((n) => finalSound(String(n)) !== soundOf(readNumber(n).slice(-1)));
    expect(wrong).toEqual([]);
  });

  test.each([
    ['서버', 'vowel'],
    ['파일', 'rieul'],
    ['v2.40.3', 'consonant'],
    ['"서버"', 'vowel'],
    ['/home/파일/', 'rieul'],
    ['main', undefined],
    ['状态', undefined],
    ['…', undefined],
  ])('%s ends in a %s', (value, sound) => expect(finalSound(value)).toBe(sound));

  // Each written pair after a consonant, ㄹ, a vowel and a value read no way.
  const PAIRS: Array<[string, string, string, string]> = [
    ['이(가)', '이', '이', '가'],
    ['가(이)', '이', '이', '가'],
    ['은(는)', '은', '은', '는'],
    ['는(은)', '은', '은', '는'],
    ['을(를)', '을', '을', '를'],
    ['를(을)', '을', '을', '를'],
    ['과(와)', '과', '과', '와'],
    ['와(과)', '과', '과', '와'],
    ['(으)로', '으로', '로', '로'],
  ];
  test.each(PAIRS)('%s', (pair, consonant, rieul, vowel) => {
    expect([particleAfter('500', pair), particleAfter('7', pair), particleAfter('2', pair)]).toEqual([
      consonant,
      rieul,
      vowel,
    ]);
    expect(particleAfter('状态', pair)).toBe(pair);
    expect(fillParams('ko', `{code}${pair} 끝`, { code: 500 })).toBe(`500${consonant} 끝`);
    // Other languages fill the value and leave the text as written.
    expect(fillParams('en', `{code}${pair}`, { code: 500 })).toBe(`500${pair}`);
  });

  test('each placeholder takes its own value, even the same one twice', () => {
    expect(fillParams('ko', '{a}(으)로 {b}을(를) {a}이(가)', { a: '서울', b: '집' })).toBe(
      '서울로 집을 서울이',
    );
  });
});
