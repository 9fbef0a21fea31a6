// A sandbox's own agent, reached under the URL of a short-lived sandbox token that the service
// issues. Requests go through the service transport's fetch (so through native code as well) with
// the token as their bearer.
import { SallowfenError, errorFromResponse } from './errors.js';
import { clientLimits, defaultTerminalSize } from './limits.js';
import { ProcessHandle, parseDuration } from './process.js';
import { TerminalSession, agentSocketProtocols, agentSocketUrl } from './terminal.js';
import { traceRequest } from './trace.js';
import { mergeHeaders, withoutTrailingSlash } from './transport.js';

const nowSeconds = () => Date.now() / clientLimits.secondMs;

export class AgentLink {
  constructor(transport, sandboxId) {
    this.transport = transport;
    this.sandboxId = sandboxId;
    this.cached = null;
    this.pending = null;
    this.generation = 0;
  }

  // Callers that come while a token request runs share it. A request overtaken by `invalidate`
  // still answers its own callers, but neither fills the cache nor clears a newer request.
  token() {
    if (this.cached !== null && this.cached.expiresAt > nowSeconds() + clientLimits.tokenRenewBeforeSeconds) {
      return Promise.resolve(this.cached);
    }
    if (this.pending === null) {
      const generation = this.generation;
      const path = `/v1/sandboxes/${encodeURIComponent(this.sandboxId)}/token`;
      const pending = this.transport.request(path, 'POST').then((token) => {
        if (this.generation === generation) this.cached = token;
        return token;
      });
      this.pending = pending.finally(() => {
        if (this.generation === generation) this.pending = null;
      });
    }
    return this.pending;
  }

  invalidate() {
    this.cached = null;
    this.pending = null;
    this.generation += 1;
  }

  async raw(path, method = 'GET', body = undefined, headers = {}, signal = undefined) {
    const token = await this.token();
    return traceRequest(method, async (traceHeaders, traceId) => {
      const lowered = Object.entries(headers).map(([name, value]) => [name.toLowerCase(), value]);
      const init = {
        method,
        redirect: 'manual',
        signal,
        body,
        headers: mergeHeaders(lowered, { authorization: `Bearer ${token.token}` }, traceHeaders),
      };
      if (body instanceof ReadableStream) init.duplex = 'half';
      const response = await this.transport.fetch(withoutTrailingSlash(token.url) + path, init);
      if (response.status < 200 || response.status > 299) {
        throw await errorFromResponse(response, 'agent_error', traceId);
      }
      return response;
    });
  }

  // A present body is sent as JSON, a falsy one too; a 204 answers nothing.
  async request(path, method = 'GET', body = undefined, idempotencyKey = undefined) {
    const headers = {};
    if (body !== undefined) headers['content-type'] = 'application/json';
    if (idempotencyKey) headers['idempotency-key'] = idempotencyKey;
    const response = await this.raw(path, method, body === undefined ? undefined : JSON.stringify(body), headers);
    return response.status === 204 ? undefined : response.json();
  }

  expose(port) {
    return this.request('/_sallowfen/ports', 'POST', { port });
  }

  async connection(path) {
    const token = await this.token();
    return { url: agentSocketUrl(token.url, path), protocols: agentSocketProtocols(token.token) };
  }

  // `made` gets the socket at once, before the wait, so that no early frame is missed.
  async socket(path, made) {
    const { url, protocols } = await this.connection(path);
    const socket = new WebSocket(url, protocols);
    socket.binaryType = 'arraybuffer';
    made(socket);
    await new Promise((resolve, reject) => {
      socket.addEventListener('open', resolve, { once: true });
      socket.addEventListener(
        'error',
        () => reject(new SallowfenError(0, 'agent_socket', 'Agent websocket failed')),
        { once: true },
      );
    });
    return socket;
  }

  async openTerminal(path, options = {}) {
    let session = null;
    await this.socket(path, (socket) => {
      session = new TerminalSession(socket);
    });
    if (session === null) throw new SallowfenError(0, 'agent_socket', 'Terminal did not open');
    if (options.cols != null || options.rows != null) {
      session.resize(options.cols ?? defaultTerminalSize.cols, options.rows ?? defaultTerminalSize.rows);
    }
    return session;
  }

  terminal(options = {}) {
    return this.openTerminal('/_sallowfen/terminal', options);
  }

  // Starts a command; answers its ProcessHandle.
  async start(command, options = {}) {
    const timeout = parseDuration(options.timeout ?? clientLimits.runTimeoutSeconds);
    if (!Number.isInteger(timeout)) throw new TypeError('Process timeout is a whole number of seconds');
    const body = { cwd: options.cwd, command, timeout };
    return new ProcessHandle(this, await this.request('/_sallowfen/processes', 'POST', body, crypto.randomUUID()));
  }
}
