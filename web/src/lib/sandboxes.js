// What the sandboxes page derives from the service's list: plain functions, no page state.

// Newest first by `createdAt` (the service's timestamps order as text), one view per id: an id
// names one sandbox, and the rows are keyed by it.
export function orderedViews(views) {
  const sorted = [...views].sort((a, b) => String(b.createdAt ?? '').localeCompare(String(a.createdAt ?? '')));
  const seen = new Set();
  return sorted.filter((view) => !seen.has(view.id) && seen.add(view.id));
}

// A view passes when the filter is empty or one of its name, id, state and isolation holds it
// exactly as typed.
export function filterViews(views, filter) {
  if (filter === '') return views;
  return views.filter((view) =>
    [view.name, view.id, view.state, view.isolation].some((field) => String(field ?? '').includes(filter)),
  );
}

// "box-" and the first four base-36 digits after the point of a random number.
export function defaultSandboxName(random = Math.random()) {
  return `box-${random.toString(36).slice(2, 6)}`;
}

// The pattern the name field holds a new sandbox's name to, against the whole value, and the rule
// it enforces in words.
export const sandboxNamePattern = '[a-z0-9][a-z0-9\\-]*';
export const sandboxNameRule = 'Use lower-case letters, digits and hyphens, beginning with a letter or a digit.';

// The longest name the service takes (one DNS label).
export const sandboxNameMaxLength = 63;
