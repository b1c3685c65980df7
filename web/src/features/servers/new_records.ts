// The blank records the server editor starts from.

import type { Server } from '../../api/records';
import { NEW_SERVER_TEMPLATE } from './server_slice';

export const NEW_SSH_SERVER: Server = NEW_SERVER_TEMPLATE;

export const NEW_LOCAL_SERVER: Server = {
  ...NEW_SERVER_TEMPLATE,
  kind: 'local',
  path: '',
  applyDralPreset: false,
};
delete (NEW_LOCAL_SERVER as { cwd?: unknown }).cwd;
