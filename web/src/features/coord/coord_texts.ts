// The approval card's own texts in the four languages, kept with the
// feature; `coordText` falls back to Korean like the shared catalogues.

import type { Locale, MessageParams } from '../../i18n/translate';
import { fillParams } from '../../i18n/particles';

const TEXTS: Record<Locale, Record<string, string>> = {
  en: {
    'coord.updating': 'Installing Corvella {from} → {to}, as {name} asked… restarting shortly.',
    'coord.updateSomeone': 'A pane',
    'coord.updateFailed':
      "Could not install the Corvella {to} update. Try again with 'Check for updates' in Settings.",
    'coord.updateAsk':
      '{name} asks to update Corvella from {from} to {to} and restart it now. Install the update?',
    'coord.updateEnds': 'The restart ends these panes:',
    'coord.approve.withdrawn': 'A request was withdrawn: whoever asked has gone. Nothing was done.',
    'sessions.viewActivity': 'Activity',
    'activity.empty': 'No coordination activity yet. What the panes ask of each other lands here.',
    'activity.count': '{n} entries',
    'activity.clear': 'Clear',
    'activity.unknownPane': '(pane has gone)',
    'gateway.name': 'HTTP gateway',
    'coord.approve.msg.update': '{name} wants to update Corvella from {from} to {to} and restart it.',
    'coord.approve.msg.spawn': 'A coordination request wants to start a new agent.',
    'coord.approve.msg.link': 'The chief wants to tie two tabs: "{helper}" as the helper of "{lead}".',
    'coord.approve.msg.openProject': 'The chief wants to open a saved project.',
    'coord.approve.msg.app': 'The chief wants to use an app feature.',
    'coord.approve.msg.close': 'A coordination request wants to close a pane.',
    'coord.approve.msg.broadcast': 'A coordination request wants to send the same input to several panes.',
    'coord.approve.msg.send': "A coordination request wants to send files to a connected pane's computer.",
    'coord.approve.msg.fetch':
      "A coordination request wants to fetch files from a connected pane's computer.",
    'coord.approve.msg.prompt': 'A coordination request wants to type into another pane.',
    'coord.approve.aPane': 'A pane',
    'coord.approve.fromPane': 'From pane',
    'coord.approve.toPane': 'To pane',
    'coord.approve.intoFolder': 'Into folder',
    'coord.approve.contents': 'Contents',
    'coord.approve.contentsValue': '{n} file(s) · {size}',
    'coord.approve.requestedBy': 'Requested by',
    'coord.approve.httpGateway': 'HTTP gateway',
    'coord.approve.panes': 'Panes',
    'coord.approve.target': 'Target',
    'coord.approve.folder': 'Folder',
    'coord.approve.admin':
      '⚠ This helper would open as Administrator — it could do anything on this machine.',
    'coord.approve.updateNote':
      "Only Corvella's own signed, official update is installed. Restarting restarts every open tab with it.",
    'coord.approve.chiefNote':
      'This is the chief asking. You can let everything the chief does run without asking from now on (Stop takes it back).',
    'coord.approve.chief': "Don't ask for the chief again",
    'coord.approve.verified':
      'Who asked was verified from its process, not taken from what it says. Judge it by what it wants to do.',
    'coord.approve.verifiedAsker':
      'Asked by “{name}”. Who asked was verified from its process, not taken from what it says. Judge it by what it wants to do.',
    'coord.approve.msg.pcPrompt': 'The linked PC "{pc}" wants to type into a pane on this PC.',
    'coord.approve.msg.pcSend': 'The linked PC "{pc}" wants to send files to a pane on this PC.',
    'coord.approve.msg.pcFetch': 'The linked PC "{pc}" wants to fetch files from a pane on this PC.',
    'coord.approve.msg.pcClose': 'The linked PC "{pc}" wants to close a pane on this PC.',
    'coord.approve.pcAsker': '{tab} on {pc}',
    'coord.approve.pcInbox': 'its inbox on {pc}',
    'coord.approve.pcFolder': '{dest} on {pc}',
    'coord.approve.eachTimeFilesNote':
      'Files another PC reads here, or writes into a folder it names, ask here every time. The list above is what would be read or written.',
    'coord.approve.pcNote':
      'This came over the link from "{pc}": the link vouches for that PC, but "{tab}" is only the name that PC gave. Judge it by what it wants to do.',
    'coord.approve.eachTimeNote':
      "Typing from another PC asks here every time, unless the link's helper runs without asking (skip permission prompts).",
    'coord.approve.forever': "Don't ask again",
    'coord.approve.foreverGateway': "Don't ask again for the HTTP gateway",
    'coord.approve.foreverTip':
      'Turns on "Approve all coordination requests automatically" in Settings › Agent coordination and allows this request. You can turn it off again there.',
    'coord.approve.foreverTipGateway':
      'Turns on "Run this gateway\'s requests without asking". Requests from panes still ask.',
    'coord.approve.alwaysDeny': 'Always deny',
    'coord.approve.deny': 'Deny',
    'coord.approve.alwaysAllow': 'Always allow',
    'coord.approve.confirmWide': 'Press again to confirm',
    'coord.approve.answersQuestion': 'Forced: this answers the question the pane is asking.',
    'coord.approve.mayAnswer':
      'Forced: typed whatever the pane shows — if it is asking a question, this answers it.',
    'coord.approve.session': 'Allow all this session',
    'coord.approve.sessionGateway': 'Allow the HTTP gateway this session',
    'coord.approve.sessionTip':
      'Run every coordination action this session without asking again — spawning agents, closing panes, and the rest. Resets when the app quits.',
    'coord.approve.sessionTipGateway':
      "Until the app quits, prompts from the HTTP gateway don't ask. Requests from panes still ask.",
    'coord.approve.allow': 'Allow',
    'coord.approve.waiting': '{n} more waiting',
    'coord.join.title': 'This pane wants to take part in coordination.',
    'coord.join.server': 'Server',
    'coord.join.note': 'The request was verified as coming from this pane. Judge it by where it came from.',
    'coord.join.no': 'No — and stop asking this session',
    'coord.join.session': 'Allow for this session',
    'coord.join.allowServer': 'Always allow this server',
    'coord.join.allowFolder': 'Always allow this folder',
  },
  ko: {
    'coord.updating': '{name}의 요청으로 Corvella {from} → {to} 설치 중… 곧 다시 시작합니다.',
    'coord.updateSomeone': '한 패널',
    'coord.updateFailed':
      "Corvella {to} 업데이트를 설치하지 못했습니다. 설정의 '업데이트 확인'으로 다시 시도하세요.",
    'coord.updateAsk':
      '{name}이(가) Corvella를 {from}에서 {to}(으)로 업데이트하고 지금 다시 시작하려고 합니다. 설치할까요?',
    'coord.updateEnds': '다시 시작하면 다음 패널이 종료됩니다:',
    'coord.approve.withdrawn':
      '요청이 철회되었습니다: 요청한 쪽이 사라졌습니다. 아무것도 실행하지 않았습니다.',
    'sessions.viewActivity': '활동',
    'activity.empty': '아직 조정 활동이 없습니다. 페인끼리 주고받은 일이 여기에 쌓입니다.',
    'activity.count': '{n}건',
    'activity.clear': '지우기',
    'activity.unknownPane': '(사라진 페인)',
    'gateway.name': 'HTTP 창구',
    'coord.approve.msg.update':
      '{name}이(가) Corvella를 {from}에서 {to}(으)로 업데이트하고 다시 시작하려고 합니다.',
    'coord.approve.msg.spawn': '협업 요청이 새 에이전트를 시작하려고 합니다.',
    'coord.approve.msg.link': '총괄이 두 탭을 묶으려고 합니다: "{helper}"을(를) "{lead}"의 도우미로.',
    'coord.approve.msg.openProject': '총괄이 저장된 프로젝트를 열려고 합니다.',
    'coord.approve.msg.app': '총괄이 앱 기능을 쓰려고 합니다.',
    'coord.approve.msg.close': '협업 요청이 패널을 닫으려고 합니다.',
    'coord.approve.msg.broadcast': '협업 요청이 여러 패널에 같은 입력을 보내려고 합니다.',
    'coord.approve.msg.send': '협업 요청이 연결된 패널의 컴퓨터로 파일을 보내려고 합니다.',
    'coord.approve.msg.fetch': '협업 요청이 연결된 패널의 컴퓨터에서 파일을 가져오려고 합니다.',
    'coord.approve.msg.prompt': '협업 요청이 다른 패널에 입력하려고 합니다.',
    'coord.approve.aPane': '한 패널',
    'coord.approve.fromPane': '보내는 패널',
    'coord.approve.toPane': '받는 패널',
    'coord.approve.intoFolder': '받을 폴더',
    'coord.approve.contents': '내용',
    'coord.approve.contentsValue': '파일 {n}개 · {size}',
    'coord.approve.requestedBy': '요청한 곳',
    'coord.approve.httpGateway': 'HTTP 창구',
    'coord.approve.panes': '패널',
    'coord.approve.target': '대상',
    'coord.approve.folder': '폴더',
    'coord.approve.admin': '⚠ 이 도우미는 관리자 권한으로 열립니다 — 이 컴퓨터에서 무엇이든 할 수 있습니다.',
    'coord.approve.updateNote':
      'Corvella의 서명된 공식 업데이트만 설치됩니다. 다시 시작하면 열린 탭도 모두 함께 다시 시작됩니다.',
    'coord.approve.chiefNote':
      '총괄이 요청한 것입니다. 이제부터 총괄이 하는 일은 묻지 않고 실행하게 할 수 있습니다 (중지하면 되돌아갑니다).',
    'coord.approve.chief': '총괄은 다시 묻지 않기',
    'coord.approve.verified':
      '누가 요청했는지는 스스로 밝힌 것이 아니라 프로세스로 확인한 것입니다. 하려는 일을 보고 판단하세요.',
    'coord.approve.verifiedAsker':
      '요청한 곳: “{name}”. 누가 요청했는지는 스스로 밝힌 것이 아니라 프로세스로 확인한 것입니다. 하려는 일을 보고 판단하세요.',
    'coord.approve.msg.pcPrompt': '연결된 PC "{pc}"에서 이 PC의 패널에 입력하려고 합니다.',
    'coord.approve.msg.pcSend': '연결된 PC "{pc}"에서 이 PC의 패널로 파일을 보내려고 합니다.',
    'coord.approve.msg.pcFetch': '연결된 PC "{pc}"에서 이 PC의 패널의 파일을 가져가려고 합니다.',
    'coord.approve.msg.pcClose': '연결된 PC "{pc}"에서 이 PC의 패널을 닫으려고 합니다.',
    'coord.approve.pcAsker': '{pc}의 {tab}',
    'coord.approve.pcInbox': '{pc}의 받은 파일함',
    'coord.approve.pcFolder': '{pc}의 {dest}',
    'coord.approve.eachTimeFilesNote':
      '다른 PC가 여기서 파일을 읽거나, 그 PC가 정한 폴더에 파일을 쓸 때는 매번 여기서 묻습니다. 위 목록이 읽거나 쓸 파일입니다.',
    'coord.approve.pcNote':
      '연결을 통해 "{pc}"에서 온 요청입니다. 그 PC는 연결로 확인되지만, "{tab}"은(는) 그 PC가 알려 준 이름일 뿐입니다. 하려는 일을 보고 판단하세요.',
    'coord.approve.eachTimeNote':
      '다른 PC에서 오는 입력은 매번 여기서 묻습니다. 이 연결의 헬퍼가 묻지 않고 실행(권한 확인 건너뛰기)하도록 한 경우만 묻지 않습니다.',
    'coord.approve.forever': '다시 묻지 않기',
    'coord.approve.foreverGateway': 'HTTP 창구는 다시 묻지 않기',
    'coord.approve.foreverTip':
      '설정 › 에이전트 협업의 "협업 요청을 모두 자동으로 승인"을 켜고 이 요청을 허용합니다. 거기서 다시 끌 수 있습니다.',
    'coord.approve.foreverTipGateway':
      '"이 창구의 요청은 묻지 않고 실행"을 켭니다. 패널에서 온 요청은 계속 묻습니다.',
    'coord.approve.alwaysDeny': '항상 거부',
    'coord.approve.deny': '거부',
    'coord.approve.alwaysAllow': '항상 허용',
    'coord.approve.confirmWide': '한 번 더 눌러 확인',
    'coord.approve.answersQuestion': '강제 입력: 이 패널이 묻고 있는 질문에 답합니다.',
    'coord.approve.mayAnswer': '강제 입력: 화면과 상관없이 입력됩니다 — 질문 중이라면 그 질문에 답합니다.',
    'coord.approve.session': '이번 세션 모두 허용',
    'coord.approve.sessionGateway': '이번 세션 HTTP 창구 허용',
    'coord.approve.sessionTip':
      '이번 세션 동안 협업 동작을 다시 묻지 않고 모두 실행합니다 — 에이전트 시작, 패널 닫기 등. 앱을 끄면 초기화됩니다.',
    'coord.approve.sessionTipGateway':
      '앱을 끌 때까지 HTTP 창구의 입력은 묻지 않습니다. 패널에서 온 요청은 계속 묻습니다.',
    'coord.approve.allow': '허용',
    'coord.approve.waiting': '뒤에 {n}개가 더 기다리고 있습니다',
    'coord.join.title': '이 패널이 협업에 참여하려고 합니다.',
    'coord.join.server': '서버',
    'coord.join.note': '이 요청은 이 패널에서 온 것으로 확인되었습니다. 어디서 왔는지를 보고 판단하세요.',
    'coord.join.no': '아니요 — 이번 세션에는 다시 묻지 않기',
    'coord.join.session': '이번 세션만 허용',
    'coord.join.allowServer': '이 서버는 항상 허용',
    'coord.join.allowFolder': '이 폴더는 항상 허용',
  },
  ja: {
    'coord.updating': '{name} の依頼で Corvella {from} → {to} をインストール中… まもなく再起動します。',
    'coord.updateSomeone': 'あるペイン',
    'coord.updateFailed':
      'Corvella {to} の更新をインストールできませんでした。設定の「更新を確認」からもう一度お試しください。',
    'coord.updateAsk':
      '{name} が Corvella を {from} から {to} に更新し、今すぐ再起動しようとしています。インストールしますか?',
    'coord.updateEnds': '再起動すると次のペインが終了します:',
    'coord.approve.withdrawn': '依頼は取り下げられました: 依頼元がいなくなりました。何も実行していません。',
    'sessions.viewActivity': 'アクティビティ',
    'activity.empty': 'まだ連携のアクティビティはありません。ペイン同士のやり取りがここに残ります。',
    'activity.count': '{n} 件',
    'activity.clear': 'クリア',
    'activity.unknownPane': '(閉じたペイン)',
    'gateway.name': 'HTTP ゲートウェイ',
    'coord.approve.msg.update': '{name} が Corvella を {from} から {to} に更新して再起動しようとしています。',
    'coord.approve.msg.spawn': '連携リクエストが新しいエージェントを起動しようとしています。',
    'coord.approve.msg.link':
      '総括が2つのタブを結び付けようとしています:「{helper}」を「{lead}」のヘルパーに。',
    'coord.approve.msg.openProject': '総括が保存済みプロジェクトを開こうとしています。',
    'coord.approve.msg.app': '総括がアプリの機能を使おうとしています。',
    'coord.approve.msg.close': '連携リクエストがペインを閉じようとしています。',
    'coord.approve.msg.broadcast': '連携リクエストが複数のペインに同じ入力を送ろうとしています。',
    'coord.approve.msg.send': '連携リクエストが接続先ペインのコンピューターにファイルを送ろうとしています。',
    'coord.approve.msg.fetch':
      '連携リクエストが接続先ペインのコンピューターからファイルを取り込もうとしています。',
    'coord.approve.msg.prompt': '連携リクエストが別のペインに入力しようとしています。',
    'coord.approve.aPane': 'あるペイン',
    'coord.approve.fromPane': '送信元ペイン',
    'coord.approve.toPane': '送信先ペイン',
    'coord.approve.intoFolder': '保存先フォルダー',
    'coord.approve.contents': '内容',
    'coord.approve.contentsValue': '{n} 個のファイル · {size}',
    'coord.approve.requestedBy': '依頼元',
    'coord.approve.httpGateway': 'HTTP ゲートウェイ',
    'coord.approve.panes': 'ペイン',
    'coord.approve.target': '対象',
    'coord.approve.folder': 'フォルダー',
    'coord.approve.admin':
      '⚠ このヘルパーは管理者として開きます — このコンピューターで何でもできてしまいます。',
    'coord.approve.updateNote':
      'インストールされるのは Corvella 自身の署名済み公式アップデートだけです。再起動すると開いているタブもすべて再起動します。',
    'coord.approve.chiefNote':
      '総括からの依頼です。これ以降、総括の操作を確認なしで実行させることができます(停止で元に戻せます)。',
    'coord.approve.chief': '総括にはもう確認しない',
    'coord.approve.verified':
      '依頼元は自己申告ではなく、プロセスから確認したものです。何をしようとしているかで判断してください。',
    'coord.approve.verifiedAsker':
      '依頼元:「{name}」。依頼元は自己申告ではなく、プロセスから確認したものです。何をしようとしているかで判断してください。',
    'coord.approve.msg.pcPrompt': 'リンクした PC「{pc}」が、この PC のペインに入力しようとしています。',
    'coord.approve.msg.pcSend': 'リンクした PC「{pc}」が、この PC のペインにファイルを送ろうとしています。',
    'coord.approve.msg.pcFetch':
      'リンクした PC「{pc}」が、この PC のペインからファイルを取り出そうとしています。',
    'coord.approve.msg.pcClose': 'リンクした PC「{pc}」が、この PC のペインを閉じようとしています。',
    'coord.approve.pcAsker': '{pc} の {tab}',
    'coord.approve.pcInbox': '{pc} の受信フォルダー',
    'coord.approve.pcFolder': '{pc} の {dest}',
    'coord.approve.eachTimeFilesNote':
      '別の PC がここでファイルを読むとき、またはその PC が指定したフォルダーに書き込むときは、毎回ここで確認します。上の一覧が読み書きされるファイルです。',
    'coord.approve.pcNote':
      'リンク経由で「{pc}」から届いた依頼です。その PC はリンクで確認されていますが、「{tab}」はその PC が名乗った名前にすぎません。何をしようとしているかで判断してください。',
    'coord.approve.eachTimeNote':
      '別の PC からの入力は毎回ここで確認します。このリンクのヘルパーを確認なしで実行(権限の確認を省略)にした場合だけは確認しません。',
    'coord.approve.forever': 'もう確認しない',
    'coord.approve.foreverGateway': 'HTTP ゲートウェイにはもう確認しない',
    'coord.approve.foreverTip':
      '設定 › エージェント連携の「連携リクエストをすべて自動で承認」をオンにして、このリクエストを許可します。そこで再びオフにできます。',
    'coord.approve.foreverTipGateway':
      '「このゲートウェイのリクエストは確認なしで実行」をオンにします。ペインからのリクエストは引き続き確認します。',
    'coord.approve.alwaysDeny': '常に拒否',
    'coord.approve.deny': '拒否',
    'coord.approve.alwaysAllow': '常に許可',
    'coord.approve.confirmWide': 'もう一度押して確定',
    'coord.approve.answersQuestion': '強制入力: このペインが尋ねている質問に答えます。',
    'coord.approve.mayAnswer': '強制入力: 画面の内容に関係なく入力されます — 質問中ならその質問に答えます。',
    'coord.approve.session': 'このセッションはすべて許可',
    'coord.approve.sessionGateway': 'このセッションは HTTP ゲートウェイを許可',
    'coord.approve.sessionTip':
      'このセッションの間、連携の操作を確認なしですべて実行します — エージェントの起動、ペインを閉じることなど。アプリを終了するとリセットされます。',
    'coord.approve.sessionTipGateway':
      'アプリを終了するまで、HTTP ゲートウェイからの入力は確認しません。ペインからのリクエストは引き続き確認します。',
    'coord.approve.allow': '許可',
    'coord.approve.waiting': 'あと {n} 件が待っています',
    'coord.join.title': 'このペインが連携に参加しようとしています。',
    'coord.join.server': 'サーバー',
    'coord.join.note': 'この依頼はこのペインから来たことを確認済みです。どこから来たかで判断してください。',
    'coord.join.no': 'いいえ — このセッションではもう確認しない',
    'coord.join.session': 'このセッションだけ許可',
    'coord.join.allowServer': 'このサーバーは常に許可',
    'coord.join.allowFolder': 'このフォルダーは常に許可',
  },
  zh: {
    'coord.updating': '应 {name} 的请求正在安装 Corvella {from} → {to}… 即将重新启动。',
    'coord.updateSomeone': '某个窗格',
    'coord.updateFailed': '无法安装 Corvella {to} 更新。请在设置中用“检查更新”重试。',
    'coord.updateAsk': '{name} 请求将 Corvella 从 {from} 更新到 {to} 并立即重新启动。要安装吗?',
    'coord.updateEnds': '重新启动会结束以下窗格:',
    'coord.approve.withdrawn': '请求已撤回:发出请求的一方已离开。未执行任何操作。',
    'sessions.viewActivity': '活动',
    'activity.empty': '还没有协作活动。窗格之间的请求会记录在这里。',
    'activity.count': '{n} 条',
    'activity.clear': '清除',
    'activity.unknownPane': '(窗格已关闭)',
    'gateway.name': 'HTTP 网关',
    'coord.approve.msg.update': '{name} 想把 Corvella 从 {from} 更新到 {to} 并重新启动。',
    'coord.approve.msg.spawn': '一个协作请求想启动新的代理。',
    'coord.approve.msg.link': '总指挥想把两个标签页绑在一起:让"{helper}"成为"{lead}"的助手。',
    'coord.approve.msg.openProject': '总指挥想打开一个已保存的项目。',
    'coord.approve.msg.app': '总指挥想使用一项应用功能。',
    'coord.approve.msg.close': '一个协作请求想关闭一个窗格。',
    'coord.approve.msg.broadcast': '一个协作请求想向多个窗格发送相同的输入。',
    'coord.approve.msg.send': '一个协作请求想把文件发送到已连接窗格所在的电脑。',
    'coord.approve.msg.fetch': '一个协作请求想从已连接窗格所在的电脑取回文件。',
    'coord.approve.msg.prompt': '一个协作请求想在另一个窗格中输入。',
    'coord.approve.aPane': '某个窗格',
    'coord.approve.fromPane': '来源窗格',
    'coord.approve.toPane': '目标窗格',
    'coord.approve.intoFolder': '存入文件夹',
    'coord.approve.contents': '内容',
    'coord.approve.contentsValue': '{n} 个文件 · {size}',
    'coord.approve.requestedBy': '请求来源',
    'coord.approve.httpGateway': 'HTTP 网关',
    'coord.approve.panes': '窗格',
    'coord.approve.target': '目标',
    'coord.approve.folder': '文件夹',
    'coord.approve.admin': '⚠ 这个助手会以管理员身份打开 — 它可以在这台电脑上做任何事。',
    'coord.approve.updateNote':
      '只会安装 Corvella 自己签名的官方更新。重新启动时,所有打开的标签页也会一起重启。',
    'coord.approve.chiefNote':
      '这是总指挥的请求。从现在起,你可以让总指挥的所有操作无需询问直接执行(点击停止即可撤回)。',
    'coord.approve.chief': '不再询问总指挥',
    'coord.approve.verified': '请求者的身份已通过其进程核实,并非自报。请根据它想做的事来判断。',
    'coord.approve.verifiedAsker':
      '请求者:“{name}”。请求者的身份已通过其进程核实,并非自报。请根据它想做的事来判断。',
    'coord.approve.msg.pcPrompt': '已连接的电脑"{pc}"想在这台电脑的一个窗格中输入。',
    'coord.approve.msg.pcSend': '已连接的电脑"{pc}"想把文件发送到这台电脑的一个窗格。',
    'coord.approve.msg.pcFetch': '已连接的电脑"{pc}"想从这台电脑的一个窗格取走文件。',
    'coord.approve.msg.pcClose': '已连接的电脑"{pc}"想关闭这台电脑的一个窗格。',
    'coord.approve.pcAsker': '{pc} 上的 {tab}',
    'coord.approve.pcInbox': '{pc} 上的收件文件夹',
    'coord.approve.pcFolder': '{pc} 上的 {dest}',
    'coord.approve.eachTimeFilesNote':
      '另一台电脑在这里读取文件,或把文件写入它指定的文件夹时,每次都会在这里询问。上面的列表就是将被读取或写入的文件。',
    'coord.approve.pcNote':
      '这是通过连接从"{pc}"发来的请求。连接可以证明是那台电脑,但"{tab}"只是那台电脑报上的名字。请根据它想做的事来判断。',
    'coord.approve.eachTimeNote':
      '来自另一台电脑的输入每次都会在这里询问,除非这个连接的助手设为无需询问即可执行(跳过权限确认)。',
    'coord.approve.forever': '不再询问',
    'coord.approve.foreverGateway': '不再询问 HTTP 网关',
    'coord.approve.foreverTip':
      '打开"设置 › 代理协作"中的"自动批准所有协作请求",并允许此请求。你可以在那里再次关闭。',
    'coord.approve.foreverTipGateway': '打开"无需询问直接执行此网关的请求"。来自窗格的请求仍会询问。',
    'coord.approve.alwaysDeny': '总是拒绝',
    'coord.approve.deny': '拒绝',
    'coord.approve.alwaysAllow': '总是允许',
    'coord.approve.confirmWide': '再按一次确认',
    'coord.approve.answersQuestion': '强制输入:这会回答该窗格正在提出的问题。',
    'coord.approve.mayAnswer': '强制输入:无论窗格显示什么都会输入 — 如果它正在提问,这会回答该问题。',
    'coord.approve.session': '本次会话全部允许',
    'coord.approve.sessionGateway': '本次会话允许 HTTP 网关',
    'coord.approve.sessionTip':
      '本次会话中不再询问,直接执行所有协作操作 — 启动代理、关闭窗格等。退出应用后重置。',
    'coord.approve.sessionTipGateway':
      '在退出应用之前,来自 HTTP 网关的输入不再询问。来自窗格的请求仍会询问。',
    'coord.approve.allow': '允许',
    'coord.approve.waiting': '后面还有 {n} 个在等待',
    'coord.join.title': '这个窗格想参与协作。',
    'coord.join.server': '服务器',
    'coord.join.note': '已核实此请求来自这个窗格。请根据它的来源来判断。',
    'coord.join.no': '不 — 本次会话不再询问',
    'coord.join.session': '仅本次会话允许',
    'coord.join.allowServer': '总是允许此服务器',
    'coord.join.allowFolder': '总是允许此文件夹',
  },
};

export function coordText(locale: Locale, key: string, params?: MessageParams): string {
  return fillParams(locale, TEXTS[locale]?.[key] ?? TEXTS.ko[key] ?? key, params);
}

/** Every key of a language, for the completeness test. */
export const coordTextKeys = (locale: Locale): string[] => Object.keys(TEXTS[locale]);
