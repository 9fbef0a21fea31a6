// The agents page's texts and its connect and undo actions, kept apart from the page so that the
// node tests drive them through the command wrappers.
import { agentConnect, agentDisconnect, agentsList } from './commands.js';
import { errorText } from './errors.js';

const installAddress = 'https://get.sallowfen.dev';
const docsAddress = 'https://docs.sallowfen.dev';

export const installLine = `curl -fsSL ${installAddress} | sh`;
export const promptTitle = 'Install Sallowfen and set it up for me';

export const agentPrompt = [
  'Install Sallowfen on this machine and connect yourself to it.',
  `Run \`${installLine}\` as my ordinary user, never with sudo.`,
  'Then add `sallowfen mcp` to your MCP settings by its absolute path (~/.local/bin/sallowfen).',
  'It reads the credentials the installer saved, so never copy a key into a config file or this chat.',
  `For anything else, follow ${docsAddress}/llms.txt.`,
  'Prove it works: create a sandbox, run `echo hello` in it, show me the output, then delete it.',
].join('\n');

export const addToTargets = [
  { id: 'claude-code', label: 'Claude' },
  { id: 'cursor', label: 'Cursor' },
  { id: 'vs-code', label: 'VS Code' },
  { id: 'codex', label: 'Codex' },
];

const stateWordsTable = {
  connected: 'MCP server · sallowfen',
  found: 'found · not connected',
  'not-found': 'not detected',
  'needs-remote': 'needs a public MCP endpoint',
};

export function stateWords(state) {
  return Object.hasOwn(stateWordsTable, state) ? stateWordsTable[state] : '';
}

// The rows of the connect list: every agent but ChatGPT, which no local command can connect.
export const listedRows = (rows) => rows.filter((row) => row.agent !== 'chatgpt');

// What a row's button shows, and the name assistive technology gives it: the word alone would make
// five buttons called "connect", so the name says whose button it is.
export function rowButton(row, busy) {
  const name = row.name || row.agent;
  if (row.state === 'connected') return { word: 'undo', label: `Undo ${name}` };
  if (busy) return { word: 'connecting…', label: `Connecting ${name}…` };
  return { word: 'connect', label: `Connect ${name}` };
}

// The MCP settings that any other client takes, from how the server is launched {command, args,
// env: [[name, value]...]}; "env" only when there is something in it.
export function mcpSettingsText(launch) {
  const server = { command: launch.command, args: launch.args };
  if (launch.env.length > 0) server.env = Object.fromEntries(launch.env);
  return JSON.stringify({ mcpServers: { sallowfen: server } }, null, 2);
}

export function connectedText(name, outcome) {
  if (outcome.open) return `${name} opened its install dialog; confirm it there.`;
  if (outcome.restart) return `${name} is connected. Restart it to pick up sallowfen.`;
  return `${name} is connected. Ask it: make a Sallowfen sandbox and run uname -a in it.`;
}

// The connect and undo actions over `view` (the page's state: rows, busy, banner). They run one at
// a time, in the order asked, so two actions never reach the agent tools at once and `busy` names
// the one running; asking again for an agent that is running or waiting adds nothing.
export function agentActions(view) {
  let last = Promise.resolve();
  const asked = new Set();

  async function reloadRows() {
    try {
      view.rows = await agentsList();
    } catch {
      // The rows shown stay as they were; the next action reloads them again.
    }
  }

  function queue(id, action) {
    if (asked.has(id)) return last;
    asked.add(id);
    last = last.then(async () => {
      view.busy = id;
      try {
        await action();
      } finally {
        asked.delete(id);
        view.busy = '';
        await reloadRows();
      }
    });
    return last;
  }

  const connect = (id) =>
    queue(id, async () => {
      view.banner = null;
      try {
        const outcome = await agentConnect(id);
        const name = view.rows.find((row) => row.agent === id)?.name ?? id;
        view.banner = { ok: true, text: connectedText(name, outcome) };
      } catch (e) {
        view.banner = { ok: false, text: errorText(e) };
      }
    });

  const undo = (id) =>
    queue(id, async () => {
      try {
        await agentDisconnect(id);
      } catch (e) {
        view.banner = { ok: false, text: errorText(e) };
      }
    });

  return { connect, undo };
}
