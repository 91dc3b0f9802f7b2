/*
 * Builds the host's user-facing texts in English or French: fixed texts pass both versions to
 * pick, while texts that embed a name, link, code or reason test fr_ themselves and are assembled
 * with cat. French puts names in guillemets with inner spaces, English in straight double quotes;
 * inserted values are never changed.
 */
#include "host/texts.hpp"

namespace zintra::host {
namespace {

// Appends the parts in order into one string; an empty list gives an empty string, and string_view
// parts let literals and caller views mix.
std::string cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto p : parts) out.append(p);
    return out;
}

}  // namespace

std::string Texts::title(bool admin) const {
    // The version follows the name after one space; the administrator suffix, with its leading
    // space, is added only when admin is true.
    std::string t = cat({"Zintra ", kVersion});
    if (admin) t += pick(" (administrator)", " (administrateur)");
    return t;
}

// The keys name each label; the helper name and footer address are appended after their translated
// prefix, which is why those prefixes end in a space or a separator.
std::map<std::string, std::string> Texts::labels(std::string_view helper, std::string_view footerAddress) const {
    return {
        {"give_code", pick("Give this code to the person helping you:", "Donnez ce code à la personne qui vous aide :")},
        {"or_link", pick("or send them this link:", "ou envoyez-lui ce lien :")},
        {"copy", pick("Copy link", "Copier le lien")},
        {"email", pick("Email link", "Envoyer par e-mail")},
        {"request", pick("Request help from ", "Demander de l'aide à ") + std::string(helper)},
        {"waiting", pick("Connecting…", "Connexion…")},
        {"admin", pick("Run as administrator", "Relancer en administrateur")},
        {"stop", pick("Stop session", "Arrêter la session")},
        {"footer", pick("End-to-end encrypted · ", "Chiffré de bout en bout · ") + std::string(footerAddress)},
    };
}

std::string Texts::cannotReach() const {
    return pick("Cannot reach the server, retrying…", "Connexion au serveur impossible, nouvel essai…");
}
std::string Texts::waiting() const {
    return pick("Waiting for the person helping you…", "En attente de la personne qui vous aide…");
}
std::string Texts::unavailable() const {
    return pick("Session unavailable. Please restart Zintra.", "Session indisponible. Relancez Zintra.");
}
// The reason texts are lower-case fragments, so they read well inside the parentheses of
// sessionEnded.
std::string Texts::reasonConnectionLost() const { return pick("connection lost", "connexion perdue"); }
std::string Texts::reasonHelperDisconnected() const {
    return pick("the helper disconnected", "la personne s'est déconnectée");
}
std::string Texts::reasonHelperEnded() const { return pick("the helper ended the session", "la personne a terminé"); }
std::string Texts::reasonStoppedByYou() const { return pick("stopped by you", "arrêtée par vous"); }

std::string Texts::someone() const { return pick("Someone", "Quelqu'un"); }

std::string Texts::asking(std::string_view name) const {
    // Only the quoting and wording differ between the languages; the name sits between the quotes
    // as given.
    return fr_ ? cat({"« ", name, " » demande à voir et contrôler votre écran…"})
               : cat({"\"", name, "\" asks to view and control your screen…"});
}

std::string Texts::consentQuestion(std::string_view name) const {
    // Spells out what accepting grants, when to accept and how to stop; paragraphs are separated
    // by a blank line, and the French question's last two literals are joined by the compiler into
    // one part.
    if (fr_) {
        return cat({"« ", name, " » demande à voir votre écran et à utiliser votre souris et votre clavier.\n\n",
                    "N'acceptez que si vous connaissez cette personne et que vous lui avez demandé de l'aide.\n",
                    "Vous pourrez tout arrêter à tout moment avec le bouton « Arrêter » ou en fermant Zintra.\n\n"
                    "Accepter ?"});
    }
    return cat({"\"", name, "\" asks to see your screen and use your mouse and keyboard.\n\n",
                "Only accept if you know this person and asked them for help.\n",
                "You can stop at any time with the Stop button or by closing Zintra.\n\nAccept?"});
}

std::string Texts::sessionActive(std::string_view name) const {
    // The leading dot marks the active state, as in consoleTitleActive; the second line says what
    // the named person can do.
    return fr_ ? cat({"● Session en cours avec « ", name, " ».\nCette personne voit votre écran et peut l'utiliser."})
               : cat({"● Session active with \"", name, "\".\nThey can see and use your screen."});
}

std::string Texts::declined() const { return pick("Request declined.", "Demande refusée."); }

std::string Texts::wrongCodes() const {
    return pick("Several wrong codes were tried: the code has been changed.",
                "Plusieurs codes erronés ont été essayés : le code a été changé.");
}

std::string Texts::sessionEnded(std::string_view reason) const {
    // The reason goes into the parentheses unchanged, and the second line reminds that the code
    // stays usable while the window is open.
    return fr_ ? cat({"Session terminée (", reason, ").\nLe code reste valable tant que cette fenêtre est ouverte."})
               : cat({"Session ended (", reason, ").\nThe code stays valid while this window is open."});
}

std::string Texts::consoleTitleActive() const {
    return pick("● Zintra — SESSION ACTIVE", "● Zintra — SESSION EN COURS");
}

std::string Texts::defaultHelper() const { return pick("your helper", "la personne qui vous aide"); }

std::string Texts::requestSentTo(std::string_view helper) const {
    return fr_ ? cat({"✓ Demande envoyée à ", helper, ". Restez près de votre ordinateur."})
               : cat({"✓ Request sent to ", helper, ". Please stay near your computer."});
}

// Unlike requestSentTo, this text says the helper sees the request only when opening their page,
// and that it lasts an hour.
std::string Texts::requestStored(std::string_view helper) const {
    return fr_ ? cat({"✓ Demande envoyée. ", helper, " la verra en ouvrant sa page Zintra (valable 1 h)."})
               : cat({"✓ Request sent. ", helper, " will see it when they open their Zintra page (valid 1 h)."});
}

std::string Texts::requestFailed() const {
    return pick("The request could not be sent. Read the code out instead.",
                "La demande n'a pas pu être envoyée. Donnez le code par téléphone.");
}

std::string Texts::requestInProgress() const {
    return pick("A help request is already being sent…", "Une demande d'aide est déjà en cours d'envoi…");
}

std::string Texts::requestJustSent() const {
    return pick("Your help request has just been sent: no need to send it again.",
                "Votre demande d'aide vient d'être envoyée : inutile de la renvoyer.");
}

std::string Texts::linkCopied() const {
    return pick("Link copied: paste it into a message (Ctrl+V).", "Lien copié : collez-le dans un message (Ctrl+V).");
}

std::string Texts::emailSubject() const {
    return pick("Can you help me with my computer?", "Pouvez-vous m'aider sur mon ordinateur ?");
}

std::string Texts::emailBody(std::string_view link, std::string_view code, std::string_view site) const {
    // The link comes first; the code and site follow on the second line as the other way in.
    return fr_ ? cat({"Ouvrez ce lien pour voir mon écran : ", link, "\n", "ou saisissez le code ", code, " sur ", site})
               : cat({"Open this link to see my screen: ", link, "\n", "or enter the code ", code, " at ", site});
}

std::string Texts::elevationDeclined() const { return pick("Elevation was declined.", "Élévation refusée."); }

}  // namespace zintra::host
