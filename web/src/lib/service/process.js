// Commands run through a sandbox agent: a process is started, then its output is read as
// newline-delimited frames up to its exit frame.
import { base64ToBytes } from './base64.js';
import { SallowfenError } from './errors.js';
import { clientLimits } from './limits.js';
import { readNdjson } from './ndjson.js';

const durationUnits = { s: 1, m: 60, h: 3600, d: 86400 };

// Seconds from a number, or from a text such as "90s", "1.5m", "2h" or "1d".
export function parseDuration(value) {
  let seconds = NaN;
  if (typeof value === 'number') {
    seconds = value;
  } else if (typeof value === 'string') {
    const match = /^(\d+(?:\.\d+)?)([smhd])$/.exec(value);
    if (match) seconds = Number(match[1]) * durationUnits[match[2]];
  }
  if (!Number.isFinite(seconds) || seconds <= 0) {
    throw new TypeError('Duration is positive seconds or a number followed by s, m, h or d');
  }
  return seconds;
}

// Output frames as items: {kind "text", stream, text}, {kind "truncated", stream} and, last,
// {kind "exit", result}. Each stream has its own decoder, so a character split across two frames
// comes out whole.
export async function* decodeOutput(frames) {
  const decoders = { stdout: new TextDecoder(), stderr: new TextDecoder() };
  for await (const frame of frames) {
    if (frame?.type === 'output') {
      if (!Object.hasOwn(decoders, frame.stream)) {
        throw new SallowfenError(0, 'agent_protocol', 'Unknown output stream');
      }
      const text = decoders[frame.stream].decode(base64ToBytes(frame.bytes), { stream: true });
      if (text) yield { kind: 'text', stream: frame.stream, text };
    } else if (frame?.type === 'exit') {
      for (const stream of ['stdout', 'stderr']) {
        const text = decoders[stream].decode();
        if (text) yield { kind: 'text', stream, text };
      }
      const result = frame.result ?? {};
      if (result.stdoutTruncated) yield { kind: 'truncated', stream: 'stdout' };
      if (result.stderrTruncated) yield { kind: 'truncated', stream: 'stderr' };
      yield { kind: 'exit', result };
    } else {
      yield { kind: 'truncated', stream: 'stdout' };
    }
  }
}

// A started process, as the sandbox's agent answered its start. `output` reads its output frames
// as decoded items (`decodeOutput`), from the first to its exit.
export class ProcessHandle {
  constructor(link, view) {
    this.link = link;
    this.view = view;
  }

  get id() {
    return this.view.id;
  }

  toJSON() {
    return this.view;
  }

  async *output() {
    const response = await this.link.raw(`/_sallowfen/processes/${encodeURIComponent(this.view.id)}/output`);
    yield* decodeOutput(readNdjson(response));
  }
}

// One command's outcome: `result` reads its process's output to the end into the captured text of
// each stream (bounded) and the exit.
export class CommandRun {
  constructor(process) {
    this.process = process;
  }

  async result() {
    const result = {
      stdout: '',
      stderr: '',
      code: null,
      timedOut: false,
      killed: false,
      durationMs: 0,
      stdoutTruncated: false,
      stderrTruncated: false,
    };
    let exited = false;
    for await (const item of this.process.output()) {
      if (item.kind === 'exit') {
        for (const field of ['code', 'timedOut', 'killed', 'durationMs']) result[field] = item.result[field];
        exited = true;
      } else if (item.kind === 'text') {
        const room = Math.max(0, clientLimits.captureBytes - result[item.stream].length);
        result[item.stream] += item.text.slice(0, room);
        if (item.text.length > room) result[`${item.stream}Truncated`] = true;
      } else {
        result[`${item.stream}Truncated`] = true;
      }
    }
    if (!exited) {
      throw new SallowfenError(0, 'exec_interrupted', 'Command ended without an exit result; its outcome is unknown');
    }
    return result;
  }
}
