import { SecondaryWindow } from '../secondary_window';

/** The review window's root; the change review fills it. */
export default function ReviewRoot() {
  return <SecondaryWindow followLook suppressMenus />;
}
