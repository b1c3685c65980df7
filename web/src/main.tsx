import '@fontsource/jetbrains-mono/400.css';
import '@fontsource/jetbrains-mono/700.css';
import '@fontsource/fira-code/400.css';
import '@fontsource/fira-code/700.css';
import './styles/base.css';
import './styles/chrome.css';
import { installKeyReading } from './ui/key_reading';
import { noteStartStage } from './ipc/bridge';
import { declareInterfaceFont } from './shell/interface_font';
import { showMainWindow } from './shell/show_main_window';
import { windowKindOf } from './shell/window_kind';

// The main window is created hidden and shown from here, before the rest of
// the page's code is fetched and parsed: the window maps while the page
// builds its first frame.
// Before any layer listens: every layer reads keys the same way.
installKeyReading();
noteStartStage('first-module');
declareInterfaceFont();
if (windowKindOf(window.location.search).kind === 'main') void showMainWindow();
void import('./shell/module_start').then((m) => m.startPage());
