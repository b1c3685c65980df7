// The backend's pushes that handlers in the later layers (later_layers.tsx)
// answer. The main window holds them from its start, so that one arriving
// before that chunk is in the page (a pane's screen or an approval an agent
// waits for, a join ask, a deep link handed over by a second start) is kept
// for its handler instead of lost.
export const LATER_LAYER_EVENTS: readonly string[] = [
  'coord-spawn',
  'coord-screen',
  'coord-approve',
  'coord-approve-lapsed',
  'coord-approve-withdrawn',
  'coord-queue',
  'coord-prompted',
  'coord-activity',
  'coord-notify',
  'coord-update',
  'coord-link',
  'coord-close',
  'coord-projects',
  'coord-open-project',
  'coord-app',
  'chief-assigned',
  'peer-changed',
  'peer-join-ask',
  'peer-join-ask-lapsed',
  'peer-join-result',
  'peer-open-helper',
  'peer-deep-link',
];
