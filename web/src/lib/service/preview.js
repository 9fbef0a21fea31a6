// Readies the preview of a sandbox made from a template: waits until the sandbox's agent answers,
// runs the template's readiness check until it passes, then exposes the template's port.
import { SallowfenError } from './errors.js';
import { clientLimits, healthProbeGapMs } from './limits.js';
import { CommandRun, parseDuration } from './process.js';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Failures worth another try while the sandbox comes up.
export function isTransient(e) {
  if (e instanceof TypeError) return true;
  if (typeof DOMException !== 'undefined' && e instanceof DOMException && e.name === 'TimeoutError') return true;
  return e instanceof SallowfenError && (e.code === 'not_running' || [502, 503, 504].includes(e.status));
}

// Resolves once the agent answers its health probe, before `deadline` (ms of the clock).
export async function answering(link, deadline) {
  for (;;) {
    try {
      const signal = AbortSignal.timeout(Math.max(1, deadline - Date.now()));
      const response = await link.raw('/_sallowfen/health', 'GET', undefined, {}, signal);
      await response.body?.cancel().catch(() => {});
      return;
    } catch (e) {
      if (!isTransient(e) || Date.now() >= deadline) throw e;
      await sleep(healthProbeGapMs);
    }
  }
}

// Runs `command` in the sandbox of `view` to its end: by default in its folder, for at most the
// default time limit.
export async function run(link, view, command, options = {}) {
  const started = await link.start(command, { cwd: view.workdir, timeout: clientLimits.runTimeoutSeconds, ...options });
  return new CommandRun(started).result();
}

// Sets `handle.previewUrl`; a view without a template preview needs nothing.
export async function preparePreview(handle, options = {}) {
  const view = handle.view;
  const preview = view.templatePreview;
  if (!preview) return;
  if (view.state !== 'running') {
    throw new SallowfenError(0, 'template_not_ready', 'Template sandbox is not running', { sandboxId: view.id });
  }
  const link = handle.agent;
  const start = Date.now();
  const limit = Math.min(
    clientLimits.templateStepTimeoutSeconds,
    options.timeout === undefined ? clientLimits.templateStepTimeoutSeconds : parseDuration(options.timeout),
  );
  await answering(link, start + limit * clientLimits.secondMs);
  const token = await link.token();
  const deadline = start + Math.min(token.maxExecSeconds ?? limit, limit) * clientLimits.secondMs;
  for (;;) {
    await answering(link, deadline);
    let result;
    try {
      const secondsLeft = Math.max(1, Math.ceil((deadline - Date.now()) / clientLimits.secondMs));
      result = await run(link, view, preview.check, { timeout: secondsLeft });
    } catch (e) {
      if (!isTransient(e) || Date.now() >= deadline) throw e;
      link.invalidate();
      // A check refused at once would otherwise be retried without pause until the deadline.
      await sleep(healthProbeGapMs);
      continue;
    }
    if (result.code !== 0) {
      throw new SallowfenError(0, 'template_not_ready', 'The template readiness check failed', {
        sandboxId: view.id,
        code: result.code,
        timedOut: result.timedOut,
      });
    }
    break;
  }
  handle.previewUrl = (await link.expose(preview.port)).url;
}
