// Where the install commands fetch other vendors' installers: kept in one
// place so that a moved address is one change.

export const CLAUDE_INSTALL_SH = 'https://claude.ai/install.sh';
export const CLAUDE_INSTALL_PS1 = 'https://claude.ai/install.ps1';
export const NVM_INSTALL_SH = 'https://raw.githubusercontent.com/nvm-sh/nvm/v0.40.3/install.sh';
