// The page's service client. The page never holds the service's key: it sends this placeholder,
// and native code puts the real key in its place.
import { SallowfenError } from './errors.js';
import { ipcFetch } from './ipc_fetch.js';
import { SandboxHandle } from './sandbox.js';
import { ServiceTransport } from './transport.js';

export const placeholderKey = 'sallowfen-desktop-placeholder-key';

// What a creation sends: only the name and the template, never the idempotency key.
function creationBody({ name, template }) {
  return template === undefined || template === null ? { name } : { name, template };
}

export class ServiceClient {
  constructor({ url, key, fetch }) {
    this.transport = new ServiceTransport({ url, key, fetch });
  }

  // `signal` ends the request, on the native side too.
  async sandboxes({ signal } = {}) {
    const response = await this.transport.raw('/v1/sandboxes', 'GET', undefined, undefined, signal);
    const answer = await response.json();
    return answer.sandboxes.map((view) => new SandboxHandle(this.transport, view));
  }

  async templates() {
    return (await this.transport.request('/v1/templates')).templates;
  }

  // `sandbox(id, {wake})` loads one sandbox (waking a sleeping or resting one unless `wake` is
  // false); `sandbox({name, idempotencyKey, template})` creates one, and with a template that has
  // a preview answers only once the preview is ready. The sandbox stays created when that fails.
  async sandbox(idOrSpec, options = {}) {
    if (typeof idOrSpec === 'string') {
      const view = await this.transport.request(`/v1/sandboxes/${encodeURIComponent(idOrSpec)}`);
      const handle = new SandboxHandle(this.transport, view);
      if (options.wake !== false && (view.state === 'sleeping' || view.state === 'resting')) await handle.wake();
      return handle;
    }
    const view = await this.transport.request(
      '/v1/sandboxes',
      'POST',
      creationBody(idOrSpec),
      idOrSpec.idempotencyKey,
    );
    const handle = new SandboxHandle(this.transport, view);
    if (idOrSpec.template != null && view.templatePreview) {
      try {
        await handle.preparePreview();
      } catch (e) {
        if (e instanceof SallowfenError) {
          throw new SallowfenError(e.status, e.code, e.message, { sandboxId: view.id, cause: e.details });
        }
        throw new SallowfenError(0, 'template_not_ready', e?.message || 'Template preview setup failed', {
          sandboxId: view.id,
        });
      }
    }
    return handle;
  }
}

export function makeClient(url) {
  return new ServiceClient({ url, key: placeholderKey, fetch: ipcFetch });
}
