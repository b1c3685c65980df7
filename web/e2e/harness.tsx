// The main page as the desktop loads it, plus a handle for the browser test
// to open the shared cards that no built feature opens yet. Built only for
// that test, never into the program.
import '../src/main';
import { openSaveProject } from '../src/features/workspaces/projects_section';
import { runAction } from '../src/features/keys/actions';
import { translate } from '../src/i18n/translate';
import { useStore } from '../src/app/main_store';
import { closeReview, openReview, useReview } from '../src/features/review/review_store';
import { askConfirm, askText } from '../src/ui/question_cards';
import { useErrandStore } from '../src/features/relay/errand_state';
import { openErrandList } from '../src/features/relay/errand_store';
import { useTalkStore } from '../src/features/relay/talk_store';
import {
  askUser,
  confirmAction,
  markStep,
  newChat,
  openChat,
  proposePlan,
  sendMessage,
  useAssistant,
} from '../src/features/assistant/assistant_store';
import { useLimits } from '../src/features/limits/limit_alerts';
import { flushBeforeClose } from '../src/store/quit_flushers';
import { openPeerDialog, usePeerStore } from '../src/features/peers/peer_store';
import { fixtureLink } from '../src/testing/peer_fixtures';

declare global {
  interface Window {
    __harness?: unknown;
  }
}

window.__harness = {
  askConfirm,
  askText,
  openSaveProject,
  runAction,
  store: useStore,
  review: { openReview, closeReview, store: useReview },
  relay: { errands: useErrandStore, talks: useTalkStore, openErrandList },
  assistant: {
    store: useAssistant,
    sendMessage,
    openChat,
    flushBeforeClose,
    askUser,
    confirmAction,
    newChat,
    proposePlan,
    markStep,
  },
  limits: useLimits,
  peers: { store: usePeerStore, openPeerDialog, fixtureLink },
  t: (key: string, params?: Record<string, string | number>) =>
    translate(useStore.getState().locale, key, params),
};
