import { cleanup, render } from '@testing-library/react';
import { afterEach, expect, test } from 'vitest';
import { LOOK_ALIKE_MARK } from './look_alikes';
import { NamesOnScreenProvider, useNameSeen } from './shown_text';

afterEach(cleanup);

function Name(props: { name: string; drawn?: string }) {
  const seen = useNameSeen();
  return <li>{seen(props.name, props.drawn)}</li>;
}

test('views under one set of names mark both sides of a look-alike pair, the drawn label included', () => {
  const { container } = render(
    <NamesOnScreenProvider names={['alpha', '\u0430lpha', 'laptop', 'laptop']}>
      <ul>
        <Name name="alpha" />
        <Name name={'\u0430lpha'} drawn={'\u0430lpha #1a2b'} />
        <Name name="laptop" />
      </ul>
    </NamesOnScreenProvider>,
  );
  const rows = [...container.querySelectorAll('li')].map((li) => li.textContent);
  expect(rows[0]).toBe(`alpha ${LOOK_ALIKE_MARK}`);
  expect(rows[1]).toMatch(new RegExp(`^⟨U\\+0430⟩lpha #1a2b ${LOOK_ALIKE_MARK}$`));
  expect(rows[2]).toBe('laptop');
});
