// The HTTP core of the service client: the service's base URL, its bearer key (the page's
// placeholder, which native code replaces) and the fetch function that carries requests.
import { errorFromResponse } from './errors.js';
import { traceRequest } from './trace.js';

export function withoutTrailingSlash(url) {
  return url.endsWith('/') ? url.slice(0, -1) : url;
}

// The base URL loses every trailing "/", as the native proxy's base does: a base left ending in "/"
// would put "//v1/" in every path, which the proxy does not count as the service's API.
export function withoutTrailingSlashes(url) {
  return url.replace(/\/+$/, '');
}

// `first`, then each of `later` in turn; a later value of a name replaces the earlier one.
export function mergeHeaders(first, ...later) {
  const headers = new Headers(first);
  for (const more of later) for (const [name, value] of new Headers(more)) headers.set(name, value);
  return headers;
}

export class ServiceTransport {
  constructor({ url, key, fetch }) {
    this.baseUrl = withoutTrailingSlashes(url);
    this.key = key;
    this.fetch = fetch ?? globalThis.fetch.bind(globalThis);
  }

  // Answers the response; an answer outside 200-299 throws its SallowfenError.
  send(path, method, init = {}) {
    return traceRequest(method, async (traceHeaders, traceId) => {
      const headers = mergeHeaders({ authorization: `Bearer ${this.key}` }, init.headers, traceHeaders);
      const response = await this.fetch(this.baseUrl + path, { ...init, method, redirect: 'manual', headers });
      if (response.status < 200 || response.status > 299) {
        throw await errorFromResponse(response, 'http_error', traceId);
      }
      return response;
    });
  }

  raw(path, method = 'GET', body = undefined, idempotencyKey = undefined, signal = undefined) {
    const headers = {};
    if (body) headers['content-type'] = 'application/json';
    if (idempotencyKey) headers['Idempotency-Key'] = idempotencyKey;
    return this.send(path, method, { headers, body: body ? JSON.stringify(body) : undefined, signal });
  }

  // Every successful answer is parsed as JSON, an empty one too (which fails).
  async request(path, method = 'GET', body = undefined, idempotencyKey = undefined) {
    const response = await this.raw(path, method, body, idempotencyKey);
    return response.json();
  }
}
