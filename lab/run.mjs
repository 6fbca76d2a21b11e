// The lab: drives the real agent tools in tmux, like a person, against the
// scripted model (model.mjs) on loopback, and at each moment compares what
// the tool's screen shows with what `zivav-areri --once` says.
//
//   node lab/run.mjs ZIVAV_ARERI_BINARY NPM_PREFIX [TOOL...]
//
// One line per moment and a total; exits 1 on any difference. Every home,
// project and capture lies under $ZIVAV_LAB_DIR (default /tmp/zivav-lab).
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';

const [zivavArg, prefix, ...only] = process.argv.slice(2);
if (!zivavArg || !prefix) {
  process.stderr.write('usage: node lab/run.mjs ZIVAV_ARERI_BINARY NPM_PREFIX [TOOL...]\n');
  process.exit(2);
}
const zivav = path.resolve(zivavArg);
const labDir = process.env.ZIVAV_LAB_DIR || '/tmp/zivav-lab';
const bin = (name) => path.resolve(prefix, 'node_modules', '.bin', name);
const quote = (s) => `'${String(s).replaceAll("'", "'\\''")}'`;
const socket = 'zivav-lab';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// A loopback port nobody listens on now.
const freePort = () => new Promise((resolve) => {
  const server = net.createServer().listen(0, '127.0.0.1', () => {
    const { port } = server.address();
    server.close(() => resolve(port));
  });
});

function tmux(...args) {
  return execFileSync('tmux', ['-L', socket, ...args], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
}
const screenOf = (scene) => {
  try { return tmux('capture-pane', '-p', '-t', scene); } catch { return ''; }
};
const type = (scene, text) => { tmux('send-keys', '-t', scene, '-l', text); };
const press = (scene, ...keys) => { tmux('send-keys', '-t', scene, ...keys); };

async function waitFor(what, test, seconds) {
  const until = Date.now() + seconds * 1000;
  for (;;) {
    const value = test();
    if (value) return value;
    if (Date.now() > until) throw new Error(`no ${what} within ${seconds} s`);
    await sleep(200);
  }
}

// What every tool and --once share in a lab home: the folder of hook records,
// and zivav-areri on the PATH for the hooks the tools run.
function sharedEnv(home) {
  const runtime = path.join(home, '.run');
  fs.mkdirSync(runtime, { recursive: true, mode: 0o700 });
  return { HOME: home, XDG_RUNTIME_DIR: runtime, PATH: `${path.dirname(zivav)}:${process.env.PATH}` };
}

// What `zivav-areri hook --print TOOL` asks to add, as JSON.
function printedHooks(tool) {
  const text = execFileSync(zivav, ['hook', '--print', tool], { encoding: 'utf8' });
  return JSON.parse(text.split('\n').filter((l) => !l.startsWith('#')).join('\n'));
}

// The state `--once` gives the agent of `project`, or "gone" when none is listed.
function onceState(home, project) {
  const out = execFileSync(zivav, ['--once'], { encoding: 'utf8', env: { ...process.env, ...sharedEnv(home) } });
  for (const line of out.split('\n').slice(1)) {
    const cols = line.trim().split(/\s+/);
    if (cols.length > 3 && cols[2] === project) return cols[1];
  }
  return 'gone';
}

function gitProject(home, name) {
  const dir = path.join(home, name);
  fs.mkdirSync(dir, { recursive: true });
  execFileSync('git', ['init', '-q', '-b', 'main'], { cwd: dir });
  // A long command a tool may run without asking.
  fs.writeFileSync(path.join(dir, 'build.sh'), '#!/bin/sh\necho building\nsleep 25\necho built\n', { mode: 0o755 });
  execFileSync('git', ['-c', 'user.email=lab@localhost', '-c', 'user.name=lab', 'commit', '-q', '--allow-empty', '-m', 'start'], { cwd: dir });
  return dir;
}

// --- the tools ------------------------------------------------------------

// Typed keys that arrive at once read as a paste, whose Enter some tools take as a new line.
const say = (text) => Object.assign(async (s) => { type(s, text); await sleep(500); press(s, 'Enter'); }, { says: text });
const keys = (...k) => async (s) => {
  for (const key of k) {
    press(s, key);
    await sleep(300);
  }
};
const closeTerminal = (s) => { tmux('kill-session', '-t', s); };
// The screen shows `pattern` at least `n` times (a second answer like the first).
const times = (pattern, n) => (screen) => (screen.match(new RegExp(pattern.source, 'g')) || []).length >= n;

// The plugin or extension `zivav-areri hook --print TOOL` prints, without its first line (where to save it).
const printedPlugin = (tool) => execFileSync(zivav, ['hook', '--print', tool], { encoding: 'utf8' }).split('\n').slice(1).join('\n');

// An OpenAI-compatible provider on the scripted model, as OpenCode and Kilo CLI configure one.
const openCodeConfig = (port) => ({
  provider: {
    lab: {
      npm: '@ai-sdk/openai-compatible', name: 'Lab',
      options: { baseURL: `http://127.0.0.1:${port}/v1`, apiKey: 'lab' },
      models: { 'lab-model': { name: 'Lab model', tool_call: true } },
    },
  },
  model: 'lab/lab-model', small_model: 'lab/lab-model',
  permission: { bash: { '*': 'ask', './build.sh': 'allow' } },
  autoupdate: false, share: 'disabled',
});

// pi asks nothing by itself: the lab's own extension asks before every
// command but the project's build, as a person's approval extension would.
const piGate = `export default function (pi) {
  pi.on("tool_call", async (event, ctx) => {
    if (event.toolName !== "bash" || event.input.command === "./build.sh") return;
    const choice = await ctx.ui.select(\`Allow \${event.input.command}?\`, ["Allow", "Refuse"]);
    if (choice !== "Allow") return { block: true, reason: "Blocked by user" };
  });
}
`;

// The moments of a tool whose prompts reach us through its hooks (`how`).
const promptScenes = (how) => [
  ['plain', [
    ['a plain answer', say('hello'), /All good\./, 'waiting'],
  ]],
  ['approve', [
    [`a permission prompt (${how})`, say('run: touch made.txt'), 'prompt', 'needsYou'],
    ['answering it', keys('Enter'), /Done\./, 'waiting'],
  ]],
  ['refuse', [
    [`a permission prompt (${how})`, say('run: touch refused.txt'), 'prompt', 'needsYou'],
    ['refusing it with Esc', keys('Escape'), 'no prompt', 'waiting'],
  ]],
  ['long', [
    ['a long command', say('run: ./build.sh'), /build\.sh/, 'working'],
  ]],
  ['ctrlc', [
    [`a permission prompt (${how})`, say('run: touch quit.txt'), 'prompt', 'needsYou'],
    ['quitting at it (Ctrl+C)', keys('C-c'), 'no prompt', 'waiting'],
  ]],
  ['closed', [
    [`a permission prompt (${how})`, say('run: touch closed.txt'), 'prompt', 'needsYou'],
    ['closing the terminal at it', closeTerminal, null, 'waiting'],
  ]],
];

// --- answering from afar: a monitor (`zivav-areri --serve`) runs for the scene ---

// The permission requests the running monitor lists (`--requests`), one per line.
function requestLines(ctx) {
  try {
    const out = execFileSync(zivav, ['--requests'], { encoding: 'utf8', env: { ...process.env, ...ctx.env }, stdio: ['ignore', 'pipe', 'ignore'] });
    return out.split('\n').filter((l) => /^[a-z0-9]{8}  /.test(l));
  } catch { return []; }
}
const listed = (screen, ctx) => requestLines(ctx).length > 0;
const notListed = (screen, ctx) => requestLines(ctx).length === 0;
// Answers the one request listed, from the terminal tools, as the menu does.
const fromDesk = (...answer) => async (s, ctx) => {
  const [line] = requestLines(ctx);
  if (!line) throw new Error('no request listed to answer');
  execFileSync(zivav, [...answer.slice(0, 1), line.slice(0, 8), ...answer.slice(1)], { env: { ...process.env, ...ctx.env } });
};
const made = (file, pattern) => (screen, ctx) => pattern.test(screen) && fs.existsSync(path.join(ctx.dir, file));
const both = (...tests) => (screen, ctx, test) => tests.every((t) => test(t, screen));

// The moments of a tool whose hook hands its prompt to the monitor. `showsPrompt`:
// the tool's own prompt is on screen while the hook waits (Claude Code).
const answerScenes = (tool, { denied, showsPrompt }) => {
  const asks = showsPrompt ? both('prompt', listed) : listed;
  const scenes = [
    ['desk-allow', [
      ['a request, monitor running', say('run: touch made.txt'), asks, 'needsYou'],
      ['allowed from the desk', fromDesk('--allow'), made('made.txt', /Done\./), 'waiting'],
    ], [], { monitor: true }],
    ['desk-deny', [
      ['a request, monitor running', say('run: touch denied.txt'), asks, 'needsYou'],
      ['denied from the desk', fromDesk('--deny', 'not now'), both(denied, notListed), 'waiting'],
    ], [], { monitor: true }],
  ];
  scenes.push(['tv-allow', [
    ['a request, a TV may answer', say('run: touch tv.txt'), asks, 'needsYou'],
    ['allowed on the TV', fromTV, made('tv.txt', /Done\./), 'waiting'],
  ], [], { monitor: true, tv: true }]);
  if (showsPrompt) {
    scenes.push(['terminal-first', [
      ['a request, monitor running', say('run: touch first.txt'), asks, 'needsYou'],
      ['answered at the terminal first', keys('Enter'), both(/Done\./, notListed), 'waiting'],
    ], [], { monitor: true }]);
  } else {
    scenes.push(['time-up', [
      ['a request, monitor running', say('run: touch late.txt'), asks, 'needsYou'],
      ['its wait ran out: the prompt', null, both('prompt', notListed), 'needsYou'],
      ['answering it there', keys('Enter'), made('late.txt', /Done\./), 'waiting'],
    ], [], { monitor: true }]);
  }
  return scenes;
};

// A TV that may answer: zivav-tv paired with the scene's monitor (allowed
// through --approve), turned on with --tv-answers, and `zivav-tv show` on a
// virtual screen of its own, its board read from its --status file.
const tvBinary = path.join(path.dirname(zivav), '..', 'tools', 'tv', 'zivav-tv');
async function startTV(ctx) {
  const tvHome = path.join(ctx.home, '.tv');
  fs.mkdirSync(tvHome, { recursive: true });
  const display = `:${50 + Math.floor(Math.random() * 40)}`;
  const xvfb = spawn('Xvfb', [display, '-screen', '0', '1280x720x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
  const approve = spawn(zivav, ['--approve'], { env: { ...process.env, ...ctx.env }, stdio: ['pipe', 'pipe', 'ignore'] });
  let asked = '';
  approve.stdout.on('data', (d) => { asked += d; });
  const tvEnv = { ...process.env, HOME: tvHome, DISPLAY: display };
  const pair = spawn(tvBinary, ['pair', '--host', '127.0.0.1', '--port', String(ctx.port), '--name', 'Den'], { env: tvEnv, stdio: 'ignore' });
  await waitFor('the pairing question', () => asked.includes('wants to show your agents'), 20);
  approve.stdin.write('y\n');
  await new Promise((resolve) => pair.once('exit', resolve));
  approve.kill();
  execFileSync(zivav, ['--tv-answers', 'Den', 'on'], { env: { ...process.env, ...ctx.env } });
  const status = path.join(tvHome, 'status.json');
  const show = spawn(tvBinary, ['show', '--window', '--host', '127.0.0.1', '--port', String(ctx.port), '--status', status],
    { env: tvEnv, stdio: 'ignore' });
  ctx.tv = { status, display, stop: () => { show.kill(); xvfb.kill(); } };
}
const tvStatus = (ctx) => { try { return JSON.parse(fs.readFileSync(ctx.tv.status, 'utf8')); } catch { return {}; } };
// The TV shows the request; Right chooses Allow, Enter answers, once it is armed.
const fromTV = async (s, ctx) => {
  await waitFor('the request on the TV', () => tvStatus(ctx).permission?.armed, 30);
  const window = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Zivav Areri TV$'],
    { env: { ...process.env, DISPLAY: ctx.tv.display }, encoding: 'utf8' }).split('\n')[0];
  execFileSync('xdotool', ['windowfocus', '--sync', window, 'key', 'Right', 'Return'], { env: { ...process.env, DISPLAY: ctx.tv.display } });
};

// The hooks a tool's settings take, with a short answer wait for the lab's time-up moment.
const shortWait = (hooks) => JSON.parse(JSON.stringify(hooks).replaceAll(/(hook (?:codex|copilot) [pP]ermissionRequest)/g, '$1 --wait 8'));

const tools = {
  claude: {
    home(home, port, projects) {
      const trusted = {};
      for (const p of projects) trusted[p] = { hasTrustDialogAccepted: true, hasCompletedProjectOnboarding: true, allowedTools: [] };
      fs.writeFileSync(path.join(home, '.claude.json'), JSON.stringify({
        hasCompletedOnboarding: true, lastOnboardingVersion: '2.1.346', numStartups: 5, theme: 'dark', projects: trusted,
      }));
      fs.mkdirSync(path.join(home, '.claude'), { recursive: true });
      fs.writeFileSync(path.join(home, '.claude', 'settings.json'), JSON.stringify({
        permissions: { defaultMode: 'default', allow: ['Bash(./build.sh)'] },
        ...printedHooks('claude'),
      }));
      return {
        ...sharedEnv(home), ANTHROPIC_BASE_URL: `http://127.0.0.1:${port}`, ANTHROPIC_AUTH_TOKEN: 'lab',
        DISABLE_TELEMETRY: '1', CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1', DISABLE_AUTOUPDATER: '1',
      };
    },
    command: () => bin('claude'),
    ready: /❯/,
    prompt: /Do you want to proceed\?/,
    // Each scene: a project folder of its own, and its moments in order.
    scenes: [
      ['plain', [
        ['a plain answer', say('hello'), /All good\./, 'waiting'],
      ]],
      ['approve', [
        ['a permission prompt', say('run: touch made.txt'), 'prompt', 'needsYou'],
        ['answering it', keys('Enter'), /Done\./, 'waiting'],
      ]],
      ['refuse', [
        ['a permission prompt', say('run: touch refused.txt'), 'prompt', 'needsYou'],
        ['refusing it with Esc', keys('Escape'), /[Ii]nterrupted/, 'waiting'],
      ]],
      ['long', [
        ['a long command', say('run: ./build.sh'), /esc to interrupt/, 'working'],
        ['Esc during a command', keys('Escape'), /[Ii]nterrupted/, 'waiting'],
      ]],
      ['closed', [
        ['a permission prompt', say('run: touch closed.txt'), 'prompt', 'needsYou'],
        ['closing the terminal at it', closeTerminal, null, 'waiting'],
      ]],
      ['quit', [
        ['a plain answer', say('hello'), /All good\./, 'waiting'],
        ['quitting after a turn', keys('C-c', 'C-c'), null, 'waiting'],
      ]],
      ['question', [
        ['a question', say('ask: Which colour?'), /Which colour\?/, 'needsYou'],
        // (A question's screen takes keys a few seconds after it shows.)
        ['answering it', async (s) => { await sleep(3000); await keys('Down', 'Enter')(s); }, /Done\./, 'waiting'],
      ]],
      ['subagent', [
        // The subagent's own model call is kept waiting 20 s: it runs after the turn ended.
        ['a subagent running', say('agent: silent: 20'), /Done\./, 'working'],
        ['the subagent finished', null, /All good\./, 'waiting'],
      ]],
      ['silent', [
        ['the model silent for 40 s', say('silent: 40'), /esc to interrupt/, 'working'],
        ['its answer after it', null, /All good\./, 'waiting'],
      ]],
      ['plan', [
        ['a plan to approve', say('plan: Paint it blue'), /Exit plan mode\?/, 'needsYou'],
        ['approving it', async (s) => { await sleep(3000); await keys('Enter')(s); }, /Done\./, 'waiting'],
      ], ['--permission-mode', 'plan']],
      ...answerScenes('claude', { denied: /Denied by PermissionRequest hook/, showsPrompt: true }),
    ],
  },
  gemini: {
    home(home, port) {
      fs.mkdirSync(path.join(home, '.gemini'), { recursive: true });
      fs.writeFileSync(path.join(home, '.gemini', 'settings.json'), JSON.stringify({
        security: { auth: { selectedType: 'gemini-api-key' }, folderTrust: { enabled: false } },
        general: { disableAutoUpdate: true },
        privacy: { usageStatisticsEnabled: false },
        ...printedHooks('gemini'),
      }));
      return { ...sharedEnv(home), GEMINI_API_KEY: 'lab', GOOGLE_GEMINI_BASE_URL: `http://127.0.0.1:${port}` };
    },
    command: () => bin('gemini'),
    ready: /Type your message/,
    prompt: /Allow execution of/,
    scenes: [
      ['plain', [
        ['a plain answer', say('hello'), /All good\./, 'waiting'],
      ]],
      ['approve', [
        ['a permission prompt (hook)', say('run: touch made.txt'), 'prompt', 'needsYou'],
        ['answering it', keys('Enter'), /Done\./, 'waiting'],
      ]],
      ['refuse', [
        ['a permission prompt (hook)', say('run: touch refused.txt'), 'prompt', 'needsYou'],
        ['refusing it with Esc', keys('Escape'), /Request cancelled/, 'waiting'],
      ]],
      ['long', [
        ['a permission prompt (hook)', say('run: ./build.sh'), 'prompt', 'needsYou'],
        ['a long command, allowed', keys('Enter'), /esc to cancel/, 'working'],
        ['Esc during a command', keys('Escape'), /cancel/i, 'waiting'],
      ]],
      ['ctrlc', [
        ['a permission prompt (hook)', say('run: touch quit.txt'), 'prompt', 'needsYou'],
        ['quitting at it (Ctrl+C twice)', keys('C-c', 'C-c'), null, 'waiting'],
      ]],
      ['closed', [
        ['a permission prompt (hook)', say('run: touch closed.txt'), 'prompt', 'needsYou'],
        ['closing the terminal at it', closeTerminal, null, 'waiting'],
      ]],
    ],
  },
  codex: {
    home(home, port, projects) {
      const codex = path.join(home, '.codex');
      fs.mkdirSync(codex, { recursive: true });
      const trusted = projects.map((p) => `[projects."${p}"]\ntrust_level = "trusted"\n`).join('\n');
      fs.writeFileSync(path.join(codex, 'config.toml'), [
        'model = "lab-model"', 'model_provider = "lab"', 'approval_policy = "on-request"',
        'sandbox_mode = "workspace-write"', 'check_for_update_on_startup = false', '',
        '[model_providers.lab]', 'name = "Lab"', `base_url = "http://127.0.0.1:${port}/v1"`,
        'wire_api = "responses"', 'env_key = "LAB_API_KEY"', '',
        // Its sandbox makes a mount point for a read-only .git in every writable
        // root: /tmp would keep an empty /tmp/.git that every project below it sees.
        '[sandbox_workspace_write]', 'exclude_slash_tmp = true', 'exclude_tmpdir_env_var = true', '', trusted,
      ].join('\n'));
      fs.writeFileSync(path.join(codex, 'hooks.json'), JSON.stringify(shortWait(printedHooks('codex'))));
      return { ...sharedEnv(home), LAB_API_KEY: 'lab' };
    },
    command: () => bin('codex'),
    atStart: [[/Hooks need review/, 'Down', 'Enter'], [/t trust all/, 't', 'Escape']],
    ready: /Ask Codex to do anything/,
    prompt: /Would you like to run the following command\?/,
    scenes: [...promptScenes('hook'), ...answerScenes('codex', { denied: /Blocked by hook/ })],
  },
  copilot: {
    home(home, port) {
      // The hooks, user-wide (Copilot CLI also reads them from ~/.copilot/hooks/).
      const hooks = path.join(home, '.copilot', 'hooks');
      fs.mkdirSync(hooks, { recursive: true });
      fs.writeFileSync(path.join(hooks, 'zivav-areri.json'), JSON.stringify(shortWait(printedHooks('copilot'))));
      return {
        ...sharedEnv(home), COPILOT_OFFLINE: 'true', COPILOT_PROVIDER_BASE_URL: `http://127.0.0.1:${port}/v1`,
        COPILOT_PROVIDER_API_KEY: 'lab', COPILOT_MODEL: 'gpt-4.1',
      };
    },
    command: () => [bin('copilot'), '--allow-tool', 'shell(./build.sh)'],
    atStart: [[/Confirm folder trust/, 'Enter']],
    ready: /Manual Approval|Interactive/,
    prompt: /Do you want to run this command\?/,
    scenes: [...promptScenes('hook'), ...answerScenes('copilot', { denied: /[Dd]enied|not now/ })],
  },
  opencode: {
    home(home, port) {
      const config = path.join(home, '.config', 'opencode');
      fs.mkdirSync(path.join(config, 'plugin'), { recursive: true });
      fs.writeFileSync(path.join(config, 'opencode.json'), JSON.stringify({
        $schema: 'https://opencode.ai/config.json', ...openCodeConfig(port),
      }));
      fs.writeFileSync(path.join(config, 'plugin', 'zivav-areri.js'), printedPlugin('opencode'));
      return { ...sharedEnv(home), OPENCODE_DISABLE_AUTOUPDATE: '1' };
    },
    command: () => bin('opencode'),
    ready: /Ask anything/,
    prompt: /Permission required/,
    scenes: promptScenes('plugin'),
  },
  pi: {
    home(home, port) {
      const agent = path.join(home, '.pi', 'agent');
      fs.mkdirSync(path.join(agent, 'extensions'), { recursive: true });
      fs.writeFileSync(path.join(agent, 'models.json'), JSON.stringify({ providers: { lab: {
        baseUrl: `http://127.0.0.1:${port}/v1`, api: 'openai-completions', apiKey: 'lab',
        compat: { supportsDeveloperRole: false, supportsReasoningEffort: false }, models: [{ id: 'lab-model' }],
      } } }));
      fs.writeFileSync(path.join(agent, 'settings.json'), JSON.stringify({ defaultProvider: 'lab', defaultModel: 'lab-model' }));
      fs.writeFileSync(path.join(agent, 'extensions', 'zivav-areri.ts'), printedPlugin('pi'));
      fs.writeFileSync(path.join(agent, 'extensions', 'gate.ts'), piGate);
      return sharedEnv(home);
    },
    command: () => bin('pi'),
    ready: /lab-model/,
    prompt: /Allow .*\?/,
    scenes: [
      ['plain', [
        ['a plain answer', say('hello'), /All good\./, 'waiting'],
      ]],
      ['approve', [
        ['an approval (extension)', say('run: touch made.txt'), 'prompt', 'needsYou'],
        ['approving it', keys('Enter'), /Done\./, 'waiting'],
      ]],
      ['refuse', [
        ['an approval (extension)', say('run: touch refused.txt'), 'prompt', 'needsYou'],
        ['refusing it with Esc', keys('Escape'), /Done\./, 'waiting'],
      ]],
      ['long', [
        ['a long command', say('run: ./build.sh'), /Working/, 'working'],
        ['Esc during a command', keys('Escape'), /aborted/i, 'waiting'],
      ]],
      ['ctrlc', [
        ['an approval (extension)', say('run: touch quit.txt'), 'prompt', 'needsYou'],
        ['Ctrl+C at it', keys('C-c'), /Done\./, 'waiting'],
      ]],
      ['closed', [
        ['an approval (extension)', say('run: touch closed.txt'), 'prompt', 'needsYou'],
        ['closing the terminal at it', closeTerminal, null, 'waiting'],
      ]],
      // pi writes a session's file with its first answer: the silence comes second.
      ['silent', [
        ['a plain answer', say('hello'), /All good\./, 'waiting'],
        ['the model silent for 40 s', say('silent: 40'), /Working/, 'working'],
        ['its answer after it', null, times(/All good\./, 2), 'waiting'],
      ]],
      ['quit', [
        ['a plain answer', say('hello'), /All good\./, 'waiting'],
        ['quitting after a turn', keys('C-c', 'C-c'), null, 'waiting'],
      ]],
    ],
  },
  qwen: {
    home(home, port) {
      fs.mkdirSync(path.join(home, '.qwen'), { recursive: true });
      fs.writeFileSync(path.join(home, '.qwen', 'settings.json'), JSON.stringify({
        security: { auth: { selectedType: 'openai' }, folderTrust: { enabled: false } },
        general: { enableAutoUpdate: false },
        privacy: { usageStatisticsEnabled: false },
        model: { name: 'lab-model' },
        permissions: { allow: ['Bash(./build.sh)'] },
        ...printedHooks('qwen'),
      }));
      return {
        ...sharedEnv(home), OPENAI_API_KEY: 'lab', OPENAI_BASE_URL: `http://127.0.0.1:${port}/v1`, OPENAI_MODEL: 'lab-model',
      };
    },
    command: () => bin('qwen'),
    ready: /Type your message/,
    prompt: /Allow execution of/,
    scenes: [
      ...promptScenes('hook').map(([scene, moments]) => (scene !== 'long' ? [scene, moments] : [scene, [
        ...moments,
        ['Esc during a command', keys('Escape'), /cancel/i, 'waiting'],
      ]])),
      ['subagent', [
        ['a subagent running', say('agent: silent: 20'), /Active agents/, 'working'],
        ['the subagent finished', null, /Done\./, 'waiting'],
      ]],
      ['silent', [
        ['the model silent for 40 s', say('silent: 40'), /esc to cancel/, 'working'],
        ['its answer after it', null, /All good\./, 'waiting'],
      ]],
      ['quit', [
        ['a plain answer', say('hello'), /All good\./, 'waiting'],
        ['quitting after a turn', keys('C-c', 'C-c'), null, 'waiting'],
      ]],
    ],
  },
  kilo: {
    home(home, port) {
      const config = path.join(home, '.config', 'kilo');
      fs.mkdirSync(path.join(config, 'plugin'), { recursive: true });
      fs.writeFileSync(path.join(config, 'kilo.json'), JSON.stringify(openCodeConfig(port)));
      fs.writeFileSync(path.join(config, 'plugin', 'zivav-areri.js'), printedPlugin('kilo'));
      return { ...sharedEnv(home), KILO_DISABLE_AUTOUPDATE: '1', KILO_ENABLE_QUESTION_TOOL: '1' };
    },
    command: () => bin('kilo'),
    ready: /Ask anything/,
    prompt: /Permission required/,
    scenes: [
      ...promptScenes('plugin').map(([scene, moments]) => {
        // Esc on a permission opens a box for what to do instead; Enter leaves it empty.
        if (scene === 'refuse') return [scene, [moments[0], ['refusing it with Esc', keys('Escape', 'Enter'), 'no prompt', 'waiting']]];
        if (scene === 'long') return [scene, [...moments, ['Esc twice during a command', keys('Escape', 'Escape'), /interrupted/, 'waiting']]];
        return [scene, moments];
      }),
      ['subagent', [
        ['a subagent running', say('agent: silent: 20'), /general/i, 'working'],
        ['the subagent finished', null, /Done\./, 'waiting'],
      ]],
      ['question', [
        ['a question', say('ask: Which colour?'), /Which colour\?/, 'needsYou'],
        ['answering it', async (s) => { await sleep(2000); await keys('Enter')(s); }, /Done\./, 'waiting'],
      ]],
      ['silent', [
        ['the model silent for 40 s', say('silent: 40'), /esc interrupt/, 'working'],
        ['its answer after it', null, /All good\./, 'waiting'],
      ]],
      ['quit', [
        ['a plain answer', say('hello'), /All good\./, 'waiting'],
        ['quitting after a turn', keys('C-c', 'C-c'), null, 'waiting'],
      ]],
    ],
  },
};

// --- the run --------------------------------------------------------------

// Codex's app-server daemon outlives its terminal: end whatever still runs from a lab home.
function endLeftovers() {
  try { tmux('kill-server'); } catch { /* none ran */ }
  try { execFileSync('pkill', ['-KILL', '-f', labDir], { stdio: 'ignore' }); } catch { /* none left */ }
}

async function main() {
  endLeftovers();
  fs.rmSync(labDir, { recursive: true, force: true });
  fs.mkdirSync(labDir, { recursive: true });
  const model = spawn(process.execPath, [path.join(path.dirname(new URL(import.meta.url).pathname), 'model.mjs'), '0'],
    { stdio: ['ignore', 'pipe', fs.openSync(path.join(labDir, 'model.log'), 'w')] });
  const port = await new Promise((resolve) => model.stdout.once('data', (d) => resolve(Number(String(d).trim()))));
  let wrong = 0;
  let total = 0;
  try {
    for (const [name, tool] of Object.entries(tools)) {
      if (only.length && !only.includes(name)) continue;
      const home = path.join(labDir, name);
      fs.mkdirSync(home, { recursive: true });
      const projects = tool.scenes.map(([scene]) => path.join(home, `${name}-${scene}`));
      const env = tool.home(home, port, projects);
      for (const [scene, moments, args = [], opts = {}] of tool.scenes) {
        if (process.env.ZIVAV_LAB_SCENES && !process.env.ZIVAV_LAB_SCENES.split(',').includes(scene)) continue;
        const project = `${name}-${scene}`;
        const dir = gitProject(home, project);
        const ctx = { home, dir, env, port: await freePort() };
        // The monitor the tool's hooks ask; its standard input stays open (nobody types there), so it refuses nothing itself.
        const monitor = opts.monitor ? spawn(zivav, ['--serve', '--listen', '127.0.0.1', '--port', String(ctx.port)],
          { env: { ...process.env, ...env }, stdio: ['pipe', 'ignore', fs.openSync(path.join(labDir, `${project}.monitor.log`), 'w')] }) : null;
        if (monitor) await sleep(1000);
        if (opts.tv) await startTV(ctx);
        const vars = Object.entries(env).map(([k, v]) => quote(`${k}=${v}`)).join(' ');
        // The shell stays when the tool quits, so the screen can still be read.
        tmux('new-session', '-d', '-s', project, '-x', '160', '-y', '45', '-c', dir,
          `env ${vars} ${[].concat(tool.command(), args).map(quote).join(' ')}; sleep 3600`);
        // Screens a person answers once at the start (Codex asks to trust new hooks).
        // Keys pressed before the screen takes them are lost: answer again after
        // a while. Such a screen can come a moment after the prompt shows, so
        // the tool is ready once its prompt has shown alone for 3 s; Codex's
        // hook review can come later still (as the first message is sent,
        // taking its Enter: 5 s of calm did not help), so one is answered
        // whenever it shows while a moment waits for its screen.
        const answered = new Map();
        const answerStartScreens = (screen) => {
          let asked = false;
          for (const [asks, ...answer] of tool.atStart || []) {
            if (!asks.test(screen)) continue;
            asked = true;
            if (Date.now() - (answered.get(asks) || 0) > 2000) {
              answered.set(asks, Date.now());
              for (const key of answer) press(project, key);
            }
          }
          return asked;
        };
        let calmSince = 0;
        const ready = await waitFor(`${project} ready`, () => {
          const screen = screenOf(project);
          const asked = answerStartScreens(screen);
          if (asked || !tool.ready.test(screen)) calmSince = 0;
          else if (!calmSince) calmSince = Date.now();
          return calmSince && Date.now() - calmSince > (tool.atStart ? 3000 : 0);
        }, 40).catch((e) => {
          // A tool that never got ready fails its scene's moments; the others still run.
          fs.writeFileSync(path.join(labDir, `${project}.screen.txt`), screenOf(project));
          for (const [moment] of moments) process.stdout.write(`DIFF ${name.padEnd(8)} ${moment.padEnd(30)} ${e.message}\n`);
          wrong += moments.length;
          total += moments.length;
          return false;
        });
        for (const [moment, act, shows, expected] of ready ? moments : []) {
          total += 1;
          let said = '?';
          let line;
          try {
            if (act) await act(project, ctx);
            // What the screen must show: a pattern, a test of the screen (and the scene), 'prompt'
            // (the tool's permission prompt) or 'no prompt'.
            const test = (what, screen) => (what === 'prompt' ? tool.prompt.test(screen)
              : what === 'no prompt' ? !tool.prompt.test(screen)
                : typeof what === 'function' ? what(screen, ctx, test) : what.test(screen));
            const seen = (screen) => test(shows, screen);
            if (shows) {
              // A message a start-up screen took the Enter of is still typed: sent once that screen is gone.
              let late = false;
              let resend = false;
              await waitFor(`screen for "${moment}"`, () => {
                const screen = screenOf(project);
                if (answerStartScreens(screen)) {
                  if (!late) process.stderr.write(`${project}: a start-up screen came late; answered\n`);
                  late = true;
                  resend = Boolean(act?.says);
                  return false;
                }
                if (resend) {
                  resend = false;
                  press(project, 'Enter');
                  return false;
                }
                return seen(screen);
              }, 60);
            }
            await sleep(1000);  // a key pressed the moment a prompt appears can be lost
            const start = Date.now();
            said = await waitFor('agreement', () => {
              const state = onceState(home, project);
              return state === expected ? state : (Date.now() - start > 10000 ? `${state} (after 10 s)` : null);
            }, 15);
            const ok = said === expected;
            if (!ok) wrong += 1;
            line = `${ok ? 'ok  ' : 'DIFF'} ${name.padEnd(8)} ${moment.padEnd(30)} screen: ${expected.padEnd(9)} --once: ${said}` +
              (ok ? ` (${((Date.now() - start) / 1000).toFixed(1)} s)` : '');
          } catch (e) {
            wrong += 1;
            line = `DIFF ${name.padEnd(8)} ${moment.padEnd(30)} ${e.message}`;
            fs.writeFileSync(path.join(labDir, `${project}.screen.txt`), screenOf(project));
          }
          process.stdout.write(`${line}\n`);
        }
        try { tmux('kill-session', '-t', project); } catch { /* already closed */ }
        monitor?.kill();
        ctx.tv?.stop();
        // The next scene's monitor serves the same pairings: this one must be gone first.
        if (monitor && monitor.exitCode === null) {
          await Promise.race([new Promise((resolve) => monitor.once('exit', resolve)), sleep(10000)]);
        }
      }
    }
  } finally {
    endLeftovers();
    model.kill();
  }
  process.stdout.write(`${total - wrong} of ${total} moments agree\n`);
  process.exit(wrong === 0 ? 0 : 1);
}

main().catch((e) => { process.stderr.write(`${e.stack}\n`); process.exit(2); });
