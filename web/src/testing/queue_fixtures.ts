// Work-queue items for tests: the text is the id, on the shared line unless told.

import type { QueueItem } from '../features/coord/work_queue';

export const fixtureQueueItem = (
  id: string,
  state: QueueItem['state'],
  paneId = '',
  extra: Partial<QueueItem> = {},
): QueueItem => ({ id, text: id, paneId, label: '', state, at: 0, ...extra });
