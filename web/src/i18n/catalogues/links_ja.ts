// タブの接続、その案内、連携で開かれたヘルパーの文言 (日本語)。

const messages: Record<string, string> = {
  'coord.linked': "'{lead}' ↔ '{sub}' を接続しました — あとはリードに普段の言葉で伝えてください",
  'coord.linkedCoordOn':
    "エージェント連携をオンにして '{lead}' ↔ '{sub}' を接続しました — あとはリードに普段の言葉で伝えてください",
  'coord.linkNotifyLead':
    '[Corvella 接続] \'{name}\' タブと接続されました。仕事を任せて答えを受け取るには: `corvella prompt "{name}" --file task.md` → `corvella wait "{name}" --state done --timeout 540` → `corvella result "{name}"`(時間切れなら wait をもう一度)。画面を見る: `corvella read "{name}" --new`。リードのリポジトリのコードを合わせる: 同じマシン → ブランチ/ワークツリー、別のマシン → 両方から届く git リモート、なければ send/fetch で `git bundle`(どちらかは `corvella whoami` が教えます)。結果、ログ、画像などのファイルは `corvella send "{name}" <path>` / `corvella fetch "{name}" <path>` でやり取りします(マシンをまたいでも)— 各ファイルの置き場所はコマンドの出力に出ます。誰と仕事をしているかはいつでも `corvella whoami` で確かめられます。特に指示がなければ、今は準備をして待ってください。',
  'coord.linkNotifyHelper':
    '[Corvella 接続] \'{name}\' タブのヘルパーになりました。そのタブが `corvella prompt` で仕事を送ってくることがあります。仕事を終えたら `corvella prompt "{name}" "やったこと"` で報告してください。リードのリポジトリのコードを合わせる: 同じマシン → ブランチ/ワークツリー、別のマシン → 両方から届く git リモート、なければ send/fetch で `git bundle`(どちらかは `corvella whoami` が教えます)。結果、ログ、画像などのファイルは `corvella send "{name}" <path>` / `corvella fetch "{name}" <path>` でやり取りします(マシンをまたいでも)— 各ファイルの置き場所はコマンドの出力に出ます。誰と仕事をしているかはいつでも `corvella whoami` で確かめられます。特に指示がなければ、今は準備をして待ってください。',
  'coord.unlinkNotify':
    '[Corvella 接続解除] タブの接続が解除されました。もう相手のペインに仕事を頼んだり報告したりしないでください。今誰と仕事をしているかは `corvella whoami` で確かめられます。',
  'coord.helperOpenedUnder': "ヘルパー '{name}' を '{lead}' の下に開きました",
  'coord.helperOpened': "ヘルパー '{name}' を新しいタブで開きました",
  'coord.helperGo': '表示',
  'coord.spawnUnknownAgent':
    "ヘルパーを開きませんでした: '{agent}' は Corvella が起動するエージェントではありません — claude、codex、gemini、opencode のどれかを使ってください",
  'coord.spawnControl':
    'ヘルパーを開きませんでした: フォルダ、ブランチ、またはタスクに安全に入力できない制御文字があります',
  'talk.tabMark': 'エージェント同士で会話中 — クリックで表示',
  'peer.helperTip': "'{host}' 上のリード '{lead}' のヘルパー",
};

export default messages;
