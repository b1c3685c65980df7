import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { ALLOWED_ELEMENTS, ChatMarkdown, normaliseBullets } from './chat_markdown';

function html(text: string): string {
  const { container } = render(<ChatMarkdown text={text} />);
  return container.innerHTML;
}

function tags(text: string): string[] {
  const { container } = render(<ChatMarkdown text={text} />);
  return [...container.querySelectorAll('*')].map((e) => e.tagName.toLowerCase());
}

describe('light markdown', () => {
  it.each([
    ['**bold** and `code`', '<p><strong>bold</strong> and <code>code</code></p>'],
    ['a lone ** pair', '<p>a lone ** pair</p>'],
    ['# Head\nbody', '<h1>Head</h1>\n<p>body</p>'],
    ['#### four', '<h4>four</h4>'],
    ['##### five', '<p>##### five</p>'],
    ['one\ntwo', '<p>one<br>\ntwo</p>'],
    ['*soft*', '<p>*soft*</p>'],
    ['---', '<p>---</p>'],
    ['Title\n===', '<p>Title<br>\n===</p>'],
    ['> quoted', '<p>&gt; quoted</p>'],
    ['    indented', '<p>indented</p>'],
  ])('%j', (text, out) => {
    expect(html(text)).toBe(out);
  });

  it('runs an unclosed fence to the end of the text', () => {
    const { container } = render(<ChatMarkdown text={'```sh\nls\n**x**'} />);
    expect(container.querySelector('pre code')?.textContent).toBe('ls\n**x**\n');
    expect(container.querySelector('strong')).toBeNull();
  });

  it('makes two lists of a numbered item followed by a bullet item', () => {
    expect(tags('1. one\n- two')).toEqual(['ol', 'li', 'ul', 'li']);
  });

  it('reads "•" bullets as list items, but not inside a fence', () => {
    expect(normaliseBullets('• a\n  • b\n```\n• c\n```\n• d')).toBe('- a\n  - b\n```\n• c\n```\n- d');
    expect(tags('• a\n• b')).toEqual(['ul', 'li', 'li']);
  });
});

describe('chat text that tries to reach further', () => {
  it.each([
    ['<img src=x onerror="alert(1)">'],
    ['<script>alert(1)</script>'],
    ['[click](javascript:alert(1))'],
    ['![pic](https://example.com/a.png)'],
    ['<https://example.com/a.png>'],
    ['https://example.com/a.png'],
    ['[ref]: https://example.com/a.png\n![x][ref]'],
    ['<a href="javascript:alert(1)">x</a>'],
    ['<iframe src="https://example.com"></iframe>'],
    ['**<img src=x onerror=alert(1)>**'],
    ['# <svg onload=alert(1)>'],
    ['- <style>*{}</style>'],
  ])('%j stays text', (text) => {
    const { container } = render(<ChatMarkdown text={text} />);
    const elements = [...container.querySelectorAll('*')];
    expect(elements.map((e) => e.tagName.toLowerCase()).every((t) => ALLOWED_ELEMENTS.includes(t))).toBe(
      true,
    );
    expect(elements.flatMap((e) => e.getAttributeNames())).toEqual([]);
    // Nothing of what was written is lost.
    expect(container.textContent?.replace(/\s+/g, '')).toBe(
      text.replace(/^[-#]\s|\*\*/g, '').replace(/\s+/g, ''),
    );
  });
});
