// 标签页连接、连接说明以及协作打开的助手的文案（中文）。

const messages: Record<string, string> = {
  'coord.linked': "已连接 '{lead}' ↔ '{sub}' — 现在直接用平常的话告诉主导者即可",
  'coord.linkedCoordOn': "已开启代理协作并连接 '{lead}' ↔ '{sub}' — 现在直接用平常的话告诉主导者即可",
  'coord.linkNotifyLead':
    '[Corvella 连接] 你现在已与 \'{name}\' 标签页连接。要给它派活并拿到答案：`corvella prompt "{name}" --file task.md` → `corvella wait "{name}" --state done --timeout 540` → `corvella result "{name}"`（超时了？再运行一次 wait）。它的屏幕：`corvella read "{name}" --new`。同步主导者仓库的代码：同一台机器 → 分支/工作树；另一台机器 → 双方都能访问的 git 远程，否则通过 send/fetch 传 `git bundle`（`corvella whoami` 会告诉你是哪种）。结果、日志、图片等文件用 `corvella send "{name}" <path>` / `corvella fetch "{name}" <path>` 传送（跨机器也可以）— 命令的输出会说明每个文件放在了哪里。随时可以用 `corvella whoami` 重新确认你在和谁合作。除非另有指示，现在只需做好准备并等待。',
  'coord.linkNotifyHelper':
    '[Corvella 连接] 你现在是 \'{name}\' 标签页的助手。它可能会用 `corvella prompt` 给你派活。完成后，用 `corvella prompt "{name}" "你做了什么"` 汇报。同步主导者仓库的代码：同一台机器 → 分支/工作树；另一台机器 → 双方都能访问的 git 远程，否则通过 send/fetch 传 `git bundle`（`corvella whoami` 会告诉你是哪种）。结果、日志、图片等文件用 `corvella send "{name}" <path>` / `corvella fetch "{name}" <path>` 传送（跨机器也可以）— 命令的输出会说明每个文件放在了哪里。随时可以用 `corvella whoami` 重新确认你在和谁合作。除非另有指示，现在只需做好准备并等待。',
  'coord.unlinkNotify':
    '[Corvella 断开连接] 标签页之间的连接已解除。不要再给另一个窗格派活或向它汇报。`corvella whoami` 会显示你现在和谁合作。',
  'coord.helperOpenedUnder': "已在 '{lead}' 下打开助手 '{name}'",
  'coord.helperOpened': "已在新标签页中打开助手 '{name}'",
  'coord.helperGo': '查看',
  'coord.spawnUnknownAgent':
    "未打开助手：'{agent}' 不是 Corvella 会启动的代理 — 请使用 claude、codex、gemini 或 opencode",
  'coord.spawnControl': '未打开助手：其文件夹、分支或任务中含有无法安全输入的控制字符',
  'talk.tabMark': '正在进行代理对话 — 点击查看',
  'peer.helperTip': "'{host}' 上主导者 '{lead}' 的助手",
};

export default messages;
