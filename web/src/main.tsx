import '@fontsource/jetbrains-mono/400.css';
import '@fontsource/jetbrains-mono/700.css';
import '@fontsource/fira-code/400.css';
import '@fontsource/fira-code/700.css';
import './styles/base.css';
import './styles/chrome.css';
import { startPage } from './shell/module_start';

void startPage();
