// Every HTTP request of the client runs inside a client span, and its trace context goes to the
// service in the W3C `traceparent` header. The page registers no global tracer provider, so spans
// come from the client's own provider as sampled root spans; nothing is exported.
import { SpanKind, SpanStatusCode, context, defaultTextMapSetter, trace } from '@opentelemetry/api';
import { W3CTraceContextPropagator } from '@opentelemetry/core';
import { BasicTracerProvider } from '@opentelemetry/sdk-trace-base';

const spanName = 'sallowfen request';
const tracerName = 'sallowfen.sdk';
const propagator = new W3CTraceContextPropagator();
let ownProvider = null;

function startSpan(method, parent) {
  const options = { kind: SpanKind.CLIENT, attributes: { 'http.request.method': method } };
  const span = trace.getTracer(tracerName).startSpan(spanName, options, parent);
  const parentSpanId = trace.getSpanContext(parent)?.spanId;
  if (trace.isSpanContextValid(span.spanContext()) && span.spanContext().spanId !== parentSpanId) return span;
  // The global provider is the no-op one: it answers the parent's context (or an invalid one).
  span.end();
  ownProvider ??= new BasicTracerProvider();
  return ownProvider.getTracer(tracerName).startSpan(spanName, options, parent);
}

// Runs `work(traceHeaders, traceId)` inside a span and answers its result. An error object thrown
// by the work leaves with the span's trace id, unless it carries one already.
export async function traceRequest(method, work) {
  const parent = context.active();
  const span = startSpan(method, parent);
  const active = trace.setSpan(parent, span);
  const headers = {};
  propagator.inject(active, headers, defaultTextMapSetter);
  const { traceId } = span.spanContext();
  try {
    return await context.with(active, () => work(headers, traceId));
  } catch (e) {
    if (e instanceof Error && !Object.hasOwn(e, 'traceId') && Object.isExtensible(e)) {
      Object.defineProperty(e, 'traceId', { value: traceId, writable: true, enumerable: true, configurable: true });
    }
    span.setStatus({ code: SpanStatusCode.ERROR });
    throw e;
  } finally {
    span.end();
  }
}
