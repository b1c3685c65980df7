import { makeBackendApi } from '../generated/backendApi';
import { invokeCommand } from './invoke';

/** The page's method table of backend commands, shared by every module of the window. */
export const backendApi = makeBackendApi(invokeCommand);
