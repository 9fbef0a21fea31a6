import './app.css';
import { mount } from 'svelte';
import AppShell from './AppShell.svelte';

mount(AppShell, { target: document.getElementById('app') });
