// The client's error: an answer of the service or the sandbox agent outside 200-299 (status is the
// HTTP status), or a failure the client found itself (status 0).
export class SallowfenError extends Error {
  constructor(status, code, message, details, traceId) {
    super(message);
    this.name = 'SallowfenError';
    this.status = status;
    this.code = code;
    if (details !== undefined) this.details = details;
    if (traceId !== undefined) this.traceId = traceId;
  }
}

// The error for an answer outside 200-299: the body's {"error": {code, message, details}} where it
// has one, else `fallbackCode` and the status text.
export async function errorFromResponse(response, fallbackCode, traceId) {
  let body = {};
  try {
    body = await response.json();
  } catch {
    // an error answer whose body is not JSON still reports its status
  }
  const error = body !== null && typeof body === 'object' ? body.error : undefined;
  const fields = error !== null && typeof error === 'object' ? error : {};
  return new SallowfenError(
    response.status,
    fields.code || fallbackCode,
    fields.message || response.statusText,
    fields.details,
    traceId,
  );
}
