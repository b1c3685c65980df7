// End-to-end test of usage: the program started with a private home that
// holds Claude and Codex logs, and a loopback sshd whose account has Claude
// logs of its own behind an SSH tab. The status bar's chip, the usage
// window with its day chart (checked pixel by pixel in a screenshot), the
// CSV it saves and the work report are read as the user sees them.

import { execFileSync } from 'node:child_process';
import { appendFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { inflateSync } from 'node:zlib';
import { waitFor, skip } from './webdriver.mjs';
import { BASE_SETTINGS, tabsOf, writeFixtureStore } from './tab_tests.mjs';
import { Sshd, makeAccount, sshdUnavailable } from './sshd_fixture.mjs';
import { acceptConfirm, answerPasswordCard, waitConfirm } from './ssh_tests.mjs';

const assert = (cond, what) => {
  if (!cond) throw new Error(what);
};

const SERVER_ID = 'e2e-usage';
const SERVER_NAME = 'usage box';
const HOUR = 3_600_000;

const pad = (n) => String(n).padStart(2, '0');
const dayOf = (ms) => {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
};

// One Claude answer with only input tokens, so that its cost is exact.
const claudeLine = (ms, input, id, cwd) =>
  `${JSON.stringify({
    parentUuid: null,
    cwd,
    sessionId: `s-${id}`,
    type: 'assistant',
    timestamp: new Date(ms).toISOString(),
    requestId: `req_${id}`,
    message: {
      id,
      model: 'claude-sonnet-4-5',
      role: 'assistant',
      content: [{ type: 'text', text: 'ok' }],
      usage: { input_tokens: input, output_tokens: 0 },
    },
  })}\n`;

const codexLog = (ms, input, cwd) =>
  [
    { timestamp: new Date(ms).toISOString(), type: 'turn_context', payload: { cwd, model: 'gpt-5-codex' } },
    {
      timestamp: new Date(ms).toISOString(),
      type: 'event_msg',
      payload: {
        type: 'token_count',
        info: {
          total_token_usage: { input_tokens: input, cached_input_tokens: 0, output_tokens: 0, reasoning_output_tokens: 0 },
        },
      },
    },
  ]
    .map((l) => `${JSON.stringify(l)}\n`)
    .join('');

function writeFile(path, text) {
  mkdirSync(join(path, '..'), { recursive: true });
  writeFileSync(path, text);
}

/** Width, height and RGBA rows of an 8-bit RGB or RGBA PNG, unfiltered. */
export function decodePng(png) {
  assert(png.subarray(1, 4).toString() === 'PNG', 'not a PNG');
  let at = 8;
  let width = 0;
  let height = 0;
  let colorType = 0;
  const idat = [];
  while (at < png.length) {
    const length = png.readUInt32BE(at);
    const type = png.subarray(at + 4, at + 8).toString();
    const data = png.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      assert(data[8] === 8 && data[12] === 0, `bit depth ${data[8]}, interlace ${data[12]}`);
      colorType = data[9];
    } else if (type === 'IDAT') idat.push(data);
    at += 12 + length;
  }
  const channels = colorType === 6 ? 4 : colorType === 2 ? 3 : 0;
  assert(channels, `colour type ${colorType}`);
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const out = Buffer.alloc(width * height * 4);
  let prev = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? line[i - channels] : 0;
      const b = prev[i];
      const c = i >= channels ? prev[i - channels] : 0;
      let add = 0;
      if (filter === 1) add = a;
      else if (filter === 2) add = b;
      else if (filter === 3) add = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        add = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      line[i] = (line[i] + add) & 0xff;
    }
    for (let x = 0; x < width; x++) {
      const o = (y * width + x) * 4;
      out[o] = line[x * channels];
      out[o + 1] = line[x * channels + 1];
      out[o + 2] = line[x * channels + 2];
      out[o + 3] = channels === 4 ? line[x * channels + 3] : 255;
    }
    prev = line;
  }
  return { width, height, pixel: (x, y) => [...out.subarray((y * width + x) * 4, (y * width + x) * 4 + 3)] };
}

// The agents' fills in the usage window's style sheet.
const FILLS = { claude: [0xd9, 0x77, 0x57], codex: [0x10, 0xa3, 0x7f] };
const fillAt = (rgb) =>
  Object.keys(FILLS).find((agent) => FILLS[agent].every((v, i) => Math.abs(v - rgb[i]) <= 6)) ?? null;

/**
 * The chart's columns read from its picture: for each 10-unit column, the
 * runs of agent fills from the bottom up, in units (the picture may be
 * drawn at any whole scale).
 */
function readColumns(picture, days, box) {
  const unitsWide = days * 13 - 3;
  const scale = box.width / unitsWide;
  assert(Math.abs(scale - Math.round(scale)) < 0.01 && scale >= 1, `chart ${box.width} wide for ${unitsWide} units`);
  const columns = [];
  for (let i = 0; i < days; i++) {
    const x = box.left + Math.round((i * 13 + 5) * scale);
    const runs = [];
    for (let y = box.top + box.height - 1; y >= box.top; y--) {
      const agent = fillAt(picture.pixel(x, y));
      if (!agent) continue;
      const last = runs[runs.length - 1];
      if (last && last.agent === agent && last.top === y + 1) {
        last.px++;
        last.top = y;
      } else runs.push({ agent, px: 1, top: y });
    }
    columns.push(runs.map((r) => ({ agent: r.agent, units: r.px / scale })));
  }
  return { columns, scale };
}

/** Clicks the usage window's button that reads `label`. */
const clickButton = (s, label) =>
  waitFor(`the "${label}" button`, async () =>
    s.run(
      `const b = [...document.querySelectorAll('[data-testid=usage-dialog] button')].find((x) => x.textContent === arguments[0] && !x.disabled);
       if (b) b.click();
       return !!b;`,
      label,
    ),
  );

function writeStore(box, port, user) {
  writeFixtureStore(box, { ...BASE_SETTINGS, startupMode: 'none' });
  appendFileSync(
    join(box.env.XDG_CONFIG_HOME, 'corvella', 'servers.toml'),
    `\n[[servers]]\nid = "${SERVER_ID}"\nkind = "ssh"\nname = "${SERVER_NAME}"\nhost = "127.0.0.1"\n` +
      `port = ${port}\nuser = "${user}"\nauth = "password"\nterm = "xterm-256color"\n`,
  );
}

export function usageTests({ test, startProgram, buildDir }) {
  test('usage: the chip splits this PC and the server, the window charts both, saves the CSV, and the report names both places', async (box) => {
    const why = sshdUnavailable();
    if (why) skip(why);
    const account = makeAccount('usage');
    box.afterDispose.push(account.remove);

    // Costs: sonnet input at $3 a million, gpt-5-codex at $1.25 a million.
    const now = Date.now();
    const recent = now - HOUR;
    const earlier = now - 48 * HOUR;
    const home = box.env.HOME;
    writeFile(
      join(home, '.claude/projects/-w-app/local.jsonl'),
      claudeLine(recent, 1_000_000, 'l1', '/w/app') + claudeLine(earlier, 2_000_000, 'l2', '/w/app'),
    );
    writeFile(join(home, '.codex/sessions/2026/01/01/rollout-a.jsonl'), codexLog(recent, 2000, '/w/app'));
    writeFile(join(account.home, '.claude/projects/-srv-app/remote.jsonl'), claudeLine(recent, 500_000, 'r1', '/srv/app'));
    execFileSync('chown', ['-R', `${account.name}:`, join(account.home, '.claude')]);

    const sshd = new Sshd(box);
    await sshd.start();
    writeStore(box, sshd.port, account.name);
    const s = await startProgram(box);
    await s.run(`window.__corvellaTest.state().setLocale('en');`);
    await waitFor('the English texts', async () => s.run(`return window.__corvellaTest.state().locale === 'en';`));
    await waitFor('the saved server in the page store', async () =>
      s.run(`return window.__corvellaTest.state().servers?.some((x) => x.id === arguments[0]);`, SERVER_ID),
    );
    await s.run(
      `const st = window.__corvellaTest.state(); st.openSshTab(st.servers.find((x) => x.id === arguments[0]));`,
      SERVER_ID,
    );
    await answerPasswordCard(s, account.password);
    await waitConfirm(s, /Fingerprint:/);
    await acceptConfirm(s);
    await waitFor('the SSH pane connected', async () => (await tabsOf(s))?.[0]?.panes?.[0]?.status === 'connected');

    // The servers are read 15 s after start and then every 5 minutes: a
    // reading that came before the pane connected would be followed only by
    // the next, so the test asks for the readings now until one shows both.
    const tip = await waitFor(
      'the chip tooltip with this PC and the server',
      async () => {
        const title = await s.run(`return document.querySelector('.status-item.usage')?.title ?? '';`);
        if (/local \$\d+\.\d\d · remote \$1\.50/.test(title)) return title;
        await s.run(`window.__corvellaTest.readUsageNow();`);
        return null;
      },
      120_000,
      3_000,
    );
    assert(/local \$3\.00 /.test(tip), `the local part of the tooltip: ${tip}`);

    await s.click('.status-item.usage > span');
    await waitFor('both sources in the window', async () =>
      s.run(
        `const tabs = [...document.querySelectorAll('[data-testid=usage-dialog] [role=tab]')].map((b) => b.textContent);
         return tabs.includes('By computer') && !!document.querySelector('[data-testid=usage-dialog] .usage-chart');`,
      ),
    ).catch(async (err) => {
      const shown = await s.run(`return document.querySelector('[data-testid=usage-dialog]')?.textContent ?? null;`);
      throw new Error(`${err.message}; the window shows ${JSON.stringify(shown)}`);
    });
    const selected = await s.run(
      `return [...document.querySelectorAll('[data-testid=usage-dialog] [role=tab][aria-selected=true]')].map((b) => b.textContent);`,
    );
    assert(selected[0] === '7 days', `the period: ${selected}`);
    await clickButton(s, 'By computer');
    const computers = await waitFor('the rows by computer', async () => {
      const labels = await s.run(
        `return [...document.querySelectorAll('.usage-table tr td:first-child')].map((c) => c.textContent);`,
      );
      return labels.length === 2 ? labels : null;
    });
    assert(
      JSON.stringify(computers) === JSON.stringify(['Local (this PC)', SERVER_NAME]),
      `rows by computer: ${computers}`,
    );

    // The chart as drawn: one column per day, the dearest day 70 units
    // high, the agents stacked in order, a $0.0025 segment still a unit.
    // The chart is read from the window's picture at its place there: an
    // element's own capture leaves the top rows of a lone SVG unpainted, and
    // in a window drawn without compositing it waits minutes for a frame.
    // The dialog pops in (a fade and a slight zoom): a picture taken before
    // that has ended holds the bars smaller, or too faint to tell apart.
    await waitFor('the dialog at rest', async () =>
      s.run(
        `const d = document.querySelector('[data-testid=usage-dialog]');
         const layer = d?.closest('.modal-backdrop') ?? d;
         return !!layer && layer.getAnimations({ subtree: true }).every((a) => a.playState === 'finished');`,
      ),
    );
    const png = await s.screenshot();
    writeFileSync(join(buildDir, 'e2e-usage-dialog.png'), png);
    const chartBox = await s.run(
      `const c = document.querySelector('[data-testid=usage-dialog] .usage-chart svg').getBoundingClientRect();
       return { left: c.left, top: c.top, width: c.width, height: c.height, page: document.documentElement.clientWidth };`,
    );
    const days = [];
    for (let i = 6; i >= 0; i--) {
      const d = new Date(now);
      days.push(dayOf(new Date(d.getFullYear(), d.getMonth(), d.getDate() - i).getTime()));
    }
    const picture = decodePng(png);
    // The picture may be drawn at a whole multiple of the page's pixels.
    const k = picture.width / chartBox.page;
    const { columns, scale } = readColumns(picture, 7, {
      left: Math.round(chartBox.left * k),
      top: Math.round(chartBox.top * k),
      width: Math.round(chartBox.width * k),
      height: Math.round(chartBox.height * k),
    });
    const want = days.map((day) => {
      if (day === dayOf(earlier)) return [{ agent: 'claude', units: 70 }];
      if (day === dayOf(recent))
        return [
          { agent: 'claude', units: 52.5 },
          { agent: 'codex', units: 1 },
        ];
      return [];
    });
    assert(
      JSON.stringify(columns) === JSON.stringify(want),
      `columns at scale ${scale}: ${JSON.stringify(columns)}, wanted ${JSON.stringify(want)}`,
    );

    // The CSV, saved where the save dialog answers.
    const csvPath = join(box.root, 'usage.csv');
    assert((await s.test('dialog_answer', { answer: csvPath })).ok, 'dialog_answer');
    await clickButton(s, 'Save as CSV');
    const csv = await waitFor('the saved CSV', async () => {
      try {
        return readFileSync(csvPath, 'utf8');
      } catch {
        return null;
      }
    });
    const golden = [
      'day,agent,model,host,folder,input,output,cache_read,cache_write,messages,cost_usd',
      `${dayOf(earlier)},claude,claude-sonnet-4-5,local,/w/app,2000000,0,0,0,1,6.0000`,
      `${dayOf(recent)},claude,claude-sonnet-4-5,${SERVER_NAME},/srv/app,500000,0,0,0,1,1.5000`,
      `${dayOf(recent)},claude,claude-sonnet-4-5,local,/w/app,1000000,0,0,0,1,3.0000`,
      `${dayOf(recent)},codex,gpt-5-codex,local,/w/app,2000,0,0,0,1,0.0025`,
    ];
    const wanted = `\uFEFF${golden.join('\r\n')}\r\n`;
    assert(csv === wanted, `CSV:\n${JSON.stringify(csv)}\nwanted:\n${JSON.stringify(wanted)}`);
    await clickButton(s, 'Close');

    // The work report, from the palette.
    await s.run(`window.__corvellaTest.state().togglePalette();`);
    await waitFor('the palette with the keyboard', async () =>
      s.run(`const i = document.querySelector('.palette-input'); i?.focus(); return !!i && document.activeElement === i;`),
    );
    await s.type('What got done today');
    await waitFor('the typed query', async () =>
      s.run(`return document.querySelector('.palette-input')?.value === 'What got done today';`),
    );
    await s.type('\n');
    const report = await waitFor('the report with both places', async () => {
      const text = await s.run(`return document.querySelector('[data-testid=report-dialog] .report-page')?.textContent ?? '';`);
      return text.includes('This PC: $') && text.includes(`${SERVER_NAME}: $1.50`) ? text : null;
    });
    assert(report.includes('Total: $'), `the report's total line: ${report}`);
  });
}
