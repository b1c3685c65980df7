// Choosing a host in the conversations panel's host picker, as a person
// clicks it.

import { act, fireEvent, type render } from '@testing-library/react';

export async function chooseHost(view: ReturnType<typeof render>, label: string): Promise<void> {
  await act(async () => {
    fireEvent.click(view.container.querySelector('.files-host > button')!);
  });
  await act(async () => {
    fireEvent.click(view.getByRole('option', { name: label }));
  });
  await act(async () => {});
}
