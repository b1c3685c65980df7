import type { GatewayStatus } from '../api/records';
import { createStore } from './create_store';

/** The last status the local gateway answered, for the settings view. */
export const useGatewayStatus = createStore<{ status: GatewayStatus | null }>({ status: null });
