// One sandbox: its view as the service last answered it, its life-cycle calls, its streams and its
// agent.
import { AgentLink } from './agent.js';
import { readNdjson } from './ndjson.js';
import { preparePreview } from './preview.js';

// A snapshot that `snapshot` took: its view as the service answered it, and its sandbox.
export class SnapshotHandle {
  constructor(view, sandboxId) {
    this.view = view;
    this.sandboxId = sandboxId;
  }

  get id() {
    return this.view.id;
  }

  toJSON() {
    return this.view;
  }
}

export class SandboxHandle {
  constructor(transport, view) {
    this.transport = transport;
    this.view = view;
    this.agent = new AgentLink(transport, view.id);
    this.previewUrl = undefined;
  }

  get id() {
    return this.view.id;
  }
  get state() {
    return this.view.state;
  }
  get isolation() {
    return this.view.isolation;
  }
  get guarantees() {
    return this.view.guarantees;
  }
  get units() {
    return this.view.units;
  }

  toJSON() {
    return this.view;
  }

  path(suffix = '') {
    return `/v1/sandboxes/${encodeURIComponent(this.view.id)}${suffix}`;
  }

  async lifecycle(action) {
    this.agent.invalidate();
    this.view = (await this.transport.request(this.path(`/${action}`), 'POST')).sandbox;
    return this;
  }
  start() {
    return this.lifecycle('start');
  }
  stop() {
    return this.lifecycle('stop');
  }
  sleep() {
    return this.lifecycle('sleep');
  }
  wake() {
    return this.lifecycle('wake');
  }
  rest() {
    return this.lifecycle('rest');
  }

  async snapshot() {
    const answer = await this.transport.request(this.path('/snapshots'), 'POST');
    if (this.view.state === 'running' && this.previewUrl !== undefined) {
      this.agent.invalidate();
      await this.preparePreview();
    }
    return new SnapshotHandle(answer, this.view.id);
  }

  delete() {
    this.agent.invalidate();
    return this.transport.request(this.path(), 'DELETE');
  }

  async endpoints() {
    return (await this.transport.request(this.path('/endpoints'))).endpoints;
  }

  async expose(port) {
    return (await this.agent.expose(port)).url;
  }

  terminal(options) {
    return this.agent.terminal(options);
  }

  preparePreview(options) {
    return preparePreview(this, options);
  }

  // Metrics samples; they follow by default.
  async *top({ follow = true, since, signal } = {}) {
    yield* this.stream(this.path('/metrics/stream'), { follow }, since, signal);
  }

  // The event log; `follow` keeps it open for new events.
  async *events({ follow = false, since, signal } = {}) {
    yield* this.stream(this.path('/events'), { stream: true, follow }, since, signal);
  }

  async *stream(path, query, since, signal) {
    const params = new URLSearchParams(Object.entries(query).map(([name, value]) => [name, String(value)]));
    if (since !== undefined) params.set('since', since);
    yield* readNdjson(await this.transport.raw(`${path}?${params}`, 'GET', undefined, undefined, signal));
  }
}
