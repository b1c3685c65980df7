import { SftpWindow } from '../../features/sftp/sftp_window';
import { loadLocale, translate } from '../../i18n/translate';
import { PanelBoundary } from '../../ui/panel_boundary';
import { SecondaryWindow } from '../secondary_window';

/** One server's file window; the file browser fills it. */
export default function SftpRoot(props: { serverId: string }) {
  return (
    <SecondaryWindow followLook={false} suppressMenus={false} key={props.serverId}>
      <PanelBoundary show name={translate(loadLocale(), 'panel.window')}>
        <SftpWindow serverId={props.serverId} />
      </PanelBoundary>
    </SecondaryWindow>
  );
}
