import { createRoot } from 'react-dom/client';

function App() {
  return <div id="app">Corvella</div>;
}

createRoot(document.getElementById('root')!).render(<App />);
