// The chief's face to the rest of the window: what the App root, the tab
// bar, the status bar and the start-up chain place or call.

import './chief.css';

export { ChiefBar } from './chief_bar';
export { ChiefBoard, useChiefSideMargin } from './chief_board';
export { ChiefLayer } from './chief_layer';
export { ChiefFloat, ChiefTabTag, ChiefToggle } from './chief_marks_view';
export { applyChiefTrust, loadChief, openChiefFromMenu } from './chief_logic';
