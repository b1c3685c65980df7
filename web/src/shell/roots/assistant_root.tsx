import { SecondaryWindow } from '../secondary_window';

/** The assistant window's root; the assistant fills it. */
export default function AssistantRoot() {
  return <SecondaryWindow followLook suppressMenus />;
}
