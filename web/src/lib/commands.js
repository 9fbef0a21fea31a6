// One wrapper per native command the screens use; each returns the invocation's promise, which
// rejects with the command's error text.
import { Channel, invoke } from './bridge.js';

export const hostInfo = () => invoke('host_info');

// Every progress message of the start goes to `onProgress`, in order.
export async function hostStart(onProgress) {
  const channel = new Channel(onProgress);
  try {
    return await invoke('host_start', { onProgress: channel });
  } finally {
    channel.close();
  }
}

export const hostDoctor = () => invoke('host_doctor');
export const agentsList = () => invoke('agents_list');
export const agentConnect = (id) => invoke('agent_connect', { id });
export const agentDisconnect = (id) => invoke('agent_disconnect', { id });
export const mcpServer = () => invoke('mcp_server');
export const openPreview = (url, title) => invoke('open_preview', { url, title });
