// The pages the shell's tabs choose between, in tab order. A page id that names none shows the
// last page.
import SandboxesPage from './SandboxesPage.svelte';
import AgentsPage from './AgentsPage.svelte';
import MachinePage from './MachinePage.svelte';

export const pages = [
  { id: 'sandboxes', label: 'Sandboxes', component: SandboxesPage },
  { id: 'agents', label: 'Agents', component: AgentsPage },
  { id: 'machine', label: 'This machine', component: MachinePage },
];

export function pageComponent(id) {
  return (pages.find((page) => page.id === id) ?? pages.at(-1)).component;
}
