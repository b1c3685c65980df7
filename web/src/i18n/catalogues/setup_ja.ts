// Japanese texts of the setup card.

const messages: Record<string, string> = {
  'setup.title': 'セットアップ · {name}',
  'setup.thisPc': 'このPC',
  'setup.palette': 'セットアップを確認: {name}',
  'setup.checking': '確認中…',
  'setup.failed': '確認できませんでした — {why}',
  'setup.installed': 'インストール済み',
  'setup.older': '古い版 {v}',
  'setup.missing': 'なし',
  'setup.notSignedIn': '未サインイン',
  'setup.loginHow':
    'ご自身でサインインしてください: そのサーバーのタブで claude を実行し、ブラウザーのサインインに従います。',
  'setup.install': 'インストール',
  'setup.update': '更新',
  'setup.installAll': 'すべてインストール ({n})',
  'setup.recheck': '再確認',
  'setup.more': 'ほかに {n} 台のサーバー',
  'setup.askTyped': '{name} のタブにこれらのコマンドを入力しますか?',
  'setup.askUpload': '{name} にリモートブリッジをアップロードしますか?',
  'setup.uploadNote': 'リモートブリッジは入力せず、ファイルとしてアップロードします (~/.corvella/corvella)。',
  'setup.doType': '入力する',
  'setup.doUpload': 'アップロード',
  'setup.sent': 'インストールコマンドをタブに入力しました。終わるとこのカードが自動で再確認します。',
  'setup.uploaded': 'リモートブリッジをアップロードしました。新しいシェルで corvella を使えます。',
  'setup.uploadFailed':
    'リモートブリッジをアップロードできませんでした: ホームフォルダーへの書き込みがファイル転送 (SFTP) でも SSH コマンドでも失敗しました — {why}',
  'setup.tabTitle': '{name} のセットアップ',
  'setup.item.claude': 'Claude Code',
  'setup.item.claudeLogin': 'Claude のサインイン',
  'setup.item.hooks': 'エージェントフック (状態)',
  'setup.item.bridge': 'リモートブリッジ (corvella コマンド)',
  'setup.item.git': 'git',
  'setup.item.tmux': 'tmux',
  'setup.item.node': 'Node.js',
  'setup.item.codex': 'Codex',
  'setup.item.gemini': 'Gemini CLI',
  'setup.item.opencode': 'OpenCode',
  'setup.level.need': '必須',
  'setup.level.recommend': '推奨',
  'setup.level.optional': '任意',
  'setup.note.npm': 'Node.js (npm) が必要です — インストールすると先に Node.js を入れます。',
  'setup.note.python3': 'インストールには python3 が必要です。',
  'setup.note.unregistered': 'ファイルはありますが、Claude の設定に登録されていません。',
  'setup.note.afterInstall': 'Claude Code をインストールした後で。',
  'setup.note.agents':
    'このサーバーの Codex、Gemini CLI、OpenCode にも設定します。次に Codex を起動すると「Hooks need review」画面が一度だけ出ます — そこでも状態を見たいときは「2. Trust all and continue」を選んでください (どちらでも Codex は動きます)。Gemini CLI は信頼したフォルダーでだけフックを実行します。',
  'setup.note.synologyGit': 'Synology: パッケージセンターで Git Server を入れると git コマンドが使えます。',
  'setup.note.synologyTmux':
    'Synology: tmux はパッケージセンターにありません。なくてもタブは問題なく動きます。',
  'setup.tabUser':
    'このタブは {user} として動いています — 上の確認結果はログインアカウント({login})のものです。',
  'setup.tabUserInstall': 'このタブのアカウントにインストール',
  'setup.askTabUser':
    'エージェントフックとリモートブリッジのインストーラーをこのタブのシェルに入力しますか?書き込むのは {user} のホーム(~/.corvella)だけです。sudo は使いません。',
  'setup.tabUserSent':
    'インストーラーをこのタブ({user})に入力しました。上の一覧はログインアカウントのものなので変わりません。',
  'setup.tabUserBusy':
    'このタブではエージェントが動いているため何も入力していません — 終了してシェルのプロンプトが戻ったらもう一度押してください。',
};

export default messages;
