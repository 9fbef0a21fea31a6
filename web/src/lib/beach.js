// What the beach scenes of the pages show.

// The crabs of the sandboxes page: the six newest sandboxes (the list is newest first), whatever
// the list's filter, each labelled with its name, or its id when it has none.
export function sceneList(sandboxes) {
  return sandboxes.slice(0, 6).map((s) => ({ name: s.name || s.id, state: s.state, data: { id: s.id } }));
}

export const fullBeach = { time: 'deep', px: 3, sky: 0.3, shore: 0.45, clouds: 2, fade: '#0A1150' };
export const emptyBeach = { time: 'night', crabs: 1, asleep: true, px: 3, sky: 0.45, shore: 0.62, fade: '#0A1150' };
